/*
 * Gives Qt the application's names, its icon from the built-in resources and its data folder. The
 * folder is built from the generic data location and a fixed name, so it does not depend on the
 * identity having been set first.
 */
#include "desktop/app_icon.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>

#include "kuv_version.h"

namespace kuv {

void set_application_identity() {
    QCoreApplication::setApplicationName(QStringLiteral("KUV"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KUV_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("halvard"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.halvard.kuv"));
}

QIcon app_icon() {
    QIcon icon;
    for (const char* file : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
        icon.addFile(QStringLiteral(":/kuv_icons/") + QString::fromLatin1(file));
    }
    return icon;
}

QString app_data_folder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Without this test an empty base would yield the relative path "kuv", which points into the
    // current folder.
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("kuv"));
}

}  // namespace kuv
