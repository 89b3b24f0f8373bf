#pragma once
#include <cstdint>

#include "platform/Bitmap32.h"
#include "platform/Form.h"

// Makes the form's window per-pixel alpha and pushes `bitmap` to it with `constantAlpha`, at the
// form's place and client size. Nothing is kept from one call to the next.
void ApplyLayeredAlpha(TForm& form, const TBitmap32& bitmap, std::uint8_t constantAlpha);
