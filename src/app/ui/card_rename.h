#pragma once
// Renaming a card in place: an edit over the card's title; Enter or leaving the edit keeps
// the name, Escape gives up. The name is kept in the configuration beside the device's record
// and never sent to the PC itself.
#include <QObject>
#include <string>

#include "app/state/geometry.h"
#include "app/ui/app_context.h"
#include "app/ui/controls.h"

namespace brindle::app {

class CardRenamer : public QObject {
public:
    // `book` holds the edit and is repainted after a rename.
    CardRenamer(AppContext& ctx, QWidget* book);

    // Shows the edit over `title` (book coordinates) with the card's name, all selected.
    void begin(const std::string& id, const Rect& title);
    bool active() const { return !id_.empty(); }
    FieldEdit* edit() const { return edit_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finish(bool keep);

    AppContext& ctx_;
    QWidget* book_;
    FieldEdit* edit_ = nullptr;
    std::string id_;
};

}  // namespace brindle::app
