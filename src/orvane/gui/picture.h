// orvane.gui.picture: the element-sized copy of a picture that the logo and the layers draw
// from; the framework's (zorbel/graphics/picture.h) under Orvane's names.
#pragma once

#include "zorbel/graphics/picture.h"

namespace orvane {

using zorbel::fitPicture;
using zorbel::PictureResampling;

}  // namespace orvane
