#include "recording/EncoderQtBridge.h"

#include <QMetaObject>
#include <QObject>
#include <memory>

#include "encoder/FFEncoder.h"

namespace {

// Shared between the waker and the calls it queues. Only the GUI thread reads or
// clears Encoder, so no lock is needed.
struct BridgeTarget {
    TFFEncoder* Encoder = nullptr;
};

// Held only by the waker: when the encoder drops its waker (destruction, or a new
// binding), the queued calls that are still on their way find no target.
struct WakerLifetime {
    std::shared_ptr<BridgeTarget> Target;
    ~WakerLifetime() { Target->Encoder = nullptr; }
};

}  // namespace

void BindEncoderToQtMainThread(TFFEncoder& AEncoder, QObject* AContext) {
    auto target = std::make_shared<BridgeTarget>();
    target->Encoder = &AEncoder;
    auto lifetime = std::make_shared<WakerLifetime>();
    lifetime->Target = target;
    AEncoder.SetEventWaker([lifetime, context = AContext, target] {
        // Runs on the worker thread; invokeMethod only posts an event to context's thread.
        QMetaObject::invokeMethod(
            context,
            [target] {
                if (target->Encoder) target->Encoder->DeliverEvents();
            },
            Qt::QueuedConnection);
    });
    QObject::connect(AContext, &QObject::destroyed, [target] {
        if (TFFEncoder* encoder = target->Encoder) encoder->SetEventWaker({});
    });
}
