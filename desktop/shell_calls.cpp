#include "desktop/shell_calls.h"

#include <QDir>
#include <QFileDialog>

#include "desktop/folder_check.h"

namespace kuv {
namespace {

const QString kCheckFolder = QStringLiteral("shell_check_folder");
const QString kPickFolder = QStringLiteral("shell_pick_folder");

std::optional<std::string> string_arg(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

bool is_shell_call(const QString& name) {
    return name == kCheckFolder || name == kPickFolder;
}

void run_shell_call(const QString& name, const Json& args, QWidget* window,
                    std::function<void(CommandResult)> reply) {
    const std::string home = QDir::homePath().toStdString();
    if (name == kCheckFolder) {
        auto typed = string_arg(args, "path");
        if (!typed) {
            reply(
                fail("invalid arguments for command shell_check_folder: missing string key path"));
            return;
        }
        FolderCheck check = check_folder(*typed, home);
        Json value = Json::object();
        value["path"] = check.path;
        value["error"] = check.error ? Json(*check.error) : Json(nullptr);
        reply(value);
        return;
    }

    // The desktop's own dialog (a portal or the platform theme's where there is one). Not
    // modal to the application, so the event loop and the other window keep running.
    QString start = QString::fromStdString(string_arg(args, "start").value_or(""));
    if (start.isEmpty()) start = QDir::homePath();
    auto* dialog = new QFileDialog(window, QStringLiteral("Choose a folder"), start);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, reply](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty()) {
            reply(Json(QDir::cleanPath(chosen.front()).toStdString()));
        } else {
            reply(Json(nullptr));
        }
    });
    dialog->open();
}

}  // namespace kuv
