#pragma once
#include <QImage>

#include <optional>
#include <string>

namespace kestrune {

// The packaged logo, "logo.png" in the site folder beside the program. Read again on every call, never
// cached; a null image when the folder or the file is missing or the file is not an image. Reports nothing.
QImage brandLogo();
// The same for a given site folder.
QImage brandLogo(const std::optional<std::string>& siteDirectory);

}  // namespace kestrune
