#include "app/ui/clipboard_sync.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace brindle::app {

ClipboardSync::ClipboardSync(AppContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {
    if (QClipboard* board = QGuiApplication::clipboard())
        connect(board, &QClipboard::dataChanged, this, [this] { onLocalChange(); });
    connect(&ctx_.bridge, &EngineBridge::stateChanged, this, [this] { onRefresh(); });
    // The bridge's stateChanged follows the session's news, so the toggle shows the choice.
    connect(&ctx_.bridge, &EngineBridge::clientSessionChanged, this, [this] { startFromSetting(); });
}

void ClipboardSync::startFromSetting() {
    const bool on = !ctx_.store || ctx_.store->Snapshot().ShareClipboard;
    ctx_.state.updateUI([&](UIState& s) { s.clipboard.on = on; });
    if (ctx_.engine) ctx_.engine->SetClipboardSharing(on);
}

void ClipboardSync::onLocalChange() {
    const ClipboardShare share = ctx_.state.ui().state.clipboard;
    QClipboard* board = QGuiApplication::clipboard();
    if (!ctx_.engine || !share.available || !share.on || !board) return;
    const QMimeData* data = board->mimeData();
    if (!data) return;
    clipboard::Item item;
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull() || image == placed_) return;
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) return;
        item.format = std::string(clipboard::kPngFormat);
        item.data.assign(buffer.data().begin(), buffer.data().end());
    } else if (data->hasText()) {
        const QByteArray utf8 = data->text().toUtf8();
        item.format = std::string(clipboard::kTextFormat);
        item.data.assign(utf8.begin(), utf8.end());
    } else {
        return;
    }
    if (item.data.empty()) return;
    // What the host sent and is put here comes back through dataChanged: the engine drops it.
    (void)ctx_.engine->OfferClipboard(std::move(item));
}

void ClipboardSync::onRefresh() {
    const ClipboardShare share = ctx_.state.ui().state.clipboard;
    QClipboard* board = QGuiApplication::clipboard();
    if (share.incomingSeq == seenSeq_ || !share.incoming || !board) return;
    seenSeq_ = share.incomingSeq;
    // Switched off while it was on its way: this PC's clipboard stays as it is.
    if (!share.on) return;
    const clipboard::Item& item = *share.incoming;
    const auto* bytes = reinterpret_cast<const char*>(item.data.data());
    const auto size = static_cast<qsizetype>(item.data.size());
    if (item.format == clipboard::kPngFormat) {
        QImage image;
        // An image Qt cannot read is left off the clipboard.
        if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes), static_cast<int>(size), "PNG")) return;
        placed_ = image;
        board->setImage(image);
        return;
    }
    board->setText(QString::fromUtf8(bytes, size));
}

}  // namespace brindle::app
