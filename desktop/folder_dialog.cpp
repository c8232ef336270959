#include "desktop/folder_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kuv {

void pick_folder(const QString& args_json, QWidget* window,
                 std::function<void(bool ok, const QString& payload)> reply) {
    const QJsonDocument args = QJsonDocument::fromJson(args_json.toUtf8());
    QString start =
        args.isObject() ? args.object().value(QStringLiteral("start")).toString() : QString();
    if (start.isEmpty()) start = QDir::homePath();
    // The desktop's own dialog (a portal or the platform theme's where there is one). Not
    // modal to the application, so the event loop and the other window keep running.
    auto* dialog = new QFileDialog(window, QStringLiteral("Choose a folder"), start);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, reply](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty()) {
            // A JSON string: the one-element array's text without its brackets.
            const QByteArray array = QJsonDocument(QJsonArray{QDir::cleanPath(chosen.front())})
                                         .toJson(QJsonDocument::Compact);
            reply(true, QString::fromUtf8(array.mid(1, array.size() - 2)));
        } else {
            reply(true, QStringLiteral("null"));
        }
    });
    dialog->open();
}

}  // namespace kuv
