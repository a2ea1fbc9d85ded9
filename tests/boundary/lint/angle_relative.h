// Reaches a header of the layer by a relative path in angle brackets: the
// boundary lint must refuse it (never compiled).
#include <../../../platform/posix/utf.h>
