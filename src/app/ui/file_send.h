#pragma once
// Sending files from the desktop program: which dropped URLs are local files, the file
// dialog, and the send itself off the UI thread with a refusal shown to the user.
#include <QList>
#include <QUrl>
#include <string>
#include <vector>

#include "app/ui/app_context.h"

namespace brindle::app {

enum class SendTo { host, controller };

// The local files and folders among `urls`, in order; anything else (web links, remote
// shares) is left out.
std::vector<std::string> localPaths(const QList<QUrl>& urls);

bool canSend(const AppContext& ctx, SendTo to);
// Hands `paths` to the engine beside the UI thread; a refusal comes back as a message box over
// `owner` (which must outlive the context's tasks, as every window does).
void sendFiles(AppContext& ctx, QWidget* owner, SendTo to, std::vector<std::string> paths);
// The file dialog with `caption`, then the send; nothing when the user cancels.
void pickAndSend(AppContext& ctx, QWidget* owner, SendTo to, const QString& caption);

}  // namespace brindle::app
