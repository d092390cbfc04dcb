#include "app/ui/file_send.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QStandardPaths>
#include <memory>

#include "app/ui/paint.h"

namespace brindle::app {

QStringList pickFilesToSend(QWidget* owner, const QString& caption) {
    return QFileDialog::getOpenFileNames(owner, caption, QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
}

void openFolderOnDesktop(const std::string& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(qstr(folder))); }

std::vector<std::string> localPaths(const QList<QUrl>& urls) {
    std::vector<std::string> paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        // A UNC path (file://server/share) is someone else's PC, not a local file.
        if (!url.host().isEmpty()) continue;
        const QString path = url.toLocalFile();
        if (!path.isEmpty()) paths.push_back(path.toStdString());
    }
    return paths;
}

bool canSend(const AppContext& ctx, SendTo to) {
    const FileActions& f = ctx.files;
    const bool toHost = to == SendTo::host;
    if (!(toHost ? f.sendToHost : f.sendToController)) return false;
    const auto& takes = toHost ? f.hostTakesFiles : f.controllerTakesFiles;
    return !takes || takes();
}

void sendFiles(AppContext& ctx, QWidget* owner, SendTo to, std::vector<std::string> paths) {
    if (paths.empty() || !canSend(ctx, to)) return;
    auto send = to == SendTo::host ? ctx.files.sendToHost : ctx.files.sendToController;
    auto outcome = std::make_shared<Status>(ok());
    ctx.tasks.run([send, paths = std::move(paths), outcome] { *outcome = send(paths); }, owner,
                  [&ctx, owner, outcome] {
                      if (*outcome) return;
                      ctx.messageBox(owner, qstr(outcome->error().message()), QStringLiteral("Send files"),
                                     BoxIcon::error, BoxButtons::ok);
                  });
}

void pickAndSend(AppContext& ctx, QWidget* owner, SendTo to, const QString& caption) {
    if (!canSend(ctx, to) || !ctx.files.pickFiles) return;
    const QStringList picked = ctx.files.pickFiles(owner, caption);
    std::vector<std::string> paths;
    for (const QString& p : picked) paths.push_back(p.toStdString());
    sendFiles(ctx, owner, to, std::move(paths));
}

}  // namespace brindle::app
