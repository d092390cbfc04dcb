#pragma once
// This PC's clipboard in a controller session: QClipboard's changes go to the host while the
// session shares it, and the host's items are put on it. Each session starts as the setting
// "Share clipboard" says.
#include <QImage>
#include <QObject>
#include <cstdint>

#include "app/ui/app_context.h"

namespace brindle::app {

class ClipboardSync : public QObject {
public:
    ClipboardSync(AppContext& ctx, QObject* parent);

private:
    void onLocalChange();
    void onRefresh();
    void startFromSetting();

    AppContext& ctx_;
    std::uint64_t seenSeq_ = 0;
    QImage placed_;  // the host's image as put here: Qt may hand it back encoded anew
};

}  // namespace brindle::app
