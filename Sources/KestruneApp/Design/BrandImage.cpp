/*
 * Loads the packaged logo from the site folder, locating that folder itself when none is given; a
 * missing path gives a null image.
 */
#include "Design/BrandImage.h"

#include <QFile>
#include <QImageReader>
#include <QString>

#include "App/SiteResources.h"

namespace kestrune {

QImage brandLogo() {
    return brandLogo(SiteResources::locateSiteDirectory());
}

QImage brandLogo(const std::optional<std::string>& siteDirectory) {
    const auto path = SiteResources::resourcePath(siteDirectory, SiteResources::logoName);
    if (!path) {
        return {};
    }
    QImageReader reader(QFile::decodeName(path->c_str()));
    // The format is judged from the file's bytes, not its extension.
    reader.setDecideFormatFromContent(true);
    return reader.read();  // null when unreadable
}

}  // namespace kestrune
