#pragma once
// The address book: a card per trusted PC this PC can control, with its online state, one
// click to connect (or open the running session), remove on hover, and rename or remove from
// the card's context menu.
#include <QWidget>
#include <vector>

#include "app/state/book_layout.h"
#include "app/ui/app_context.h"
#include "app/ui/card_rename.h"

namespace brindle::app {

class AddressBookView : public QWidget {
public:
    AddressBookView(AppContext& ctx, UiHub& hub, QWidget* parent);
    ~AddressBookView() override;

    // What the last paint drew, for clicks, hover and tests.
    const std::vector<bookCardHit>& hits() const { return bookHits_; }
    int scrollOffset() const { return bookScroll_; }
    int hoverIndex() const { return bookHover_; }

    void handleBookClick(int x, int y);
    void revokeDeviceByID(const std::string& id);
    // Opens the edit over that card's title (see CardRenamer).
    void renameDeviceByID(const std::string& id);
    CardRenamer* renamer() const { return renamer_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void paintAddressBook(QPainter& p);
    void paintEmptyBook(QPainter& p);
    void setHover(BookHit hit);

    AppContext& ctx_;
    UiHub& hub_;
    std::vector<bookCardHit> bookHits_;
    int bookHover_ = -1;
    bool bookHoverRemove_ = false;
    int bookScroll_ = 0;
    CardRenamer* renamer_ = nullptr;
};

}  // namespace brindle::app
