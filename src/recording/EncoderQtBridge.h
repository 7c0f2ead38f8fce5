#pragma once
// Lets the encoder component hand its events to the Qt GUI thread.
class QObject;
class TFFEncoder;

// Sets the encoder's event waker so that every event the worker queues makes a
// queued call on AContext's thread run DeliverEvents there. Call on the GUI thread,
// with a context that lives on it. The binding ends by itself when AContext is
// destroyed or the encoder is (calls already queued then do nothing).
void BindEncoderToQtMainThread(TFFEncoder& AEncoder, QObject* AContext);
