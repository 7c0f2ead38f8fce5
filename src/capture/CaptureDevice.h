#pragma once
// The public side of the capture device "gdicapture": what a program needs to make
// the device known to the encoder. Its options and workings are in GDICapture.h,
// which only the device and its own tests include.

// Puts the device into the encoder's registry of input devices. Thread-safe;
// calling it again does no harm. Returns 0 (also when it was registered before).
int gdicapture_register(void);
