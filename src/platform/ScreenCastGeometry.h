#pragma once
// Where an X rectangle lies in the screen-sharing stream's picture and back, and
// the copy of a stream region into the 32-bit picture the grab hands on. Pure
// functions, no library: the unit tests call them directly.
//
// Under Xwayland the X screen is the output in logical pixels while the stream
// carries the output's real pixels: at output scale 2 the X screen is 960x540 and
// the stream 1920x1080. The factor is per axis and comes from the two sizes the
// caller knows now (the scale may change while the stream runs).
#include <cstdint>

#include "base/Rect.h"

namespace platform {

// The byte orders the stream may negotiate: all four bytes a pixel, the 4th byte
// unused or alpha. It is never read as alpha here: over a depth-24 Xwayland
// window it is 0 although the picture is opaque.
enum class EStreamPixels { BGRx, BGRA, RGBx, RGBA };

// X coordinates (an X screen of xWidth x xHeight) -> stream pixels (a picture of
// streamWidth x streamHeight): scaled by stream/X per axis, rounded outward so the
// result covers every stream pixel the X rectangle touches; not clipped. A size
// of 0 or less on either side gives the rectangle unchanged.
base::TRect XRectToStream(const base::TRect& xRect, int xWidth, int xHeight, int streamWidth, int streamHeight);
// The reverse mapping, also rounded outward and not clipped.
base::TRect StreamRectToX(const base::TRect& streamRect, int xWidth, int xHeight, int streamWidth, int streamHeight);

// Whether two rectangles share at least one pixel (empty ones share none).
bool RectsOverlap(const base::TRect& a, const base::TRect& b);
// The smallest rectangle holding both; an empty one does not count.
base::TRect BoundingRect(const base::TRect& a, const base::TRect& b);

// Copies `streamRect` of a stream picture (pictureWidth x pictureHeight, rows
// pictureStride bytes apart, in `format`) into `out` (outWidth x outHeight, rows
// outStride bytes apart) as 32-bit B,G,R,x pixels with the 4th byte 255, so the
// result is opaque whoever reads it. The part of streamRect outside the picture
// comes out black. Equal sizes copy exactly; a smaller out image takes the average
// of each out pixel's box of stream pixels (at 2:1 the mean of 2x2); a larger one
// takes the nearest stream pixel. A null or empty picture gives a black out image.
void CopyStreamRegion(const uint8_t* picture, int pictureWidth, int pictureHeight, int pictureStride,
                      EStreamPixels format, const base::TRect& streamRect, uint8_t* out, int outWidth, int outHeight,
                      int outStride);

}  // namespace platform
