#pragma once
// The transfer panel: the running and recent file transfers of this run, each with its title,
// progress line, bar and (while running) Cancel, and "Clear" for the finished ones. It follows
// AppContext::transfers and is shown only while it has something to list.
#include <QWidget>
#include <functional>
#include <vector>

#include "app/state/file_transfers.h"
#include "app/ui/app_context.h"
#include "app/ui/controls.h"

namespace brindle::app {

class TransferPanel : public QWidget {
public:
    // `takesFocus`: its buttons join the Tab order (not over the remote view, whose keys go
    // to the remote PC).
    // `backdrop`: the colour around its rounded corners.
    TransferPanel(AppContext& ctx, QWidget* parent, bool takesFocus, Color backdrop);
    ~TransferPanel() override;

    // Its place inside `area` (the parent's coordinates); shown when it has rows.
    void place(const Rect& area);
    // Where it is while shown; empty while hidden.
    Rect shownRect() const;
    const std::vector<TransferRow>& rows() const { return rows_; }
    // The Cancel button of row `i` (the same order as rows()); null past the end.
    StyledButton* cancelButton(std::size_t i) const { return i < cancels_.size() ? cancels_[i] : nullptr; }
    StyledButton* clearButton() const { return clear_; }
    // Told after the rows changed, so the owner can place the panel (and what sits by it) again.
    std::function<void()> onChanged;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void placeButtons();

    AppContext& ctx_;
    bool takesFocus_;
    Color backdrop_;
    int token_ = 0;
    Rect area_{};
    std::vector<TransferRow> rows_;
    std::vector<StyledButton*> cancels_;
    StyledButton* clear_;
};

}  // namespace brindle::app
