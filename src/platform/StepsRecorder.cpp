#include "platform/StepsRecorder.h"

namespace platform {

TStepsRecorderResult StartStepsRecorder(const std::string& parameters) {
    (void)parameters;
    return TStepsRecorderResult{false, "The problem steps recorder is not available on this platform."};
}

}  // namespace platform
