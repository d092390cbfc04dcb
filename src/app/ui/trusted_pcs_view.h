#pragma once
// The settings window's list of trusted PCs: the controllers this PC lets in, each with its
// name, short ID and a Remove button that takes its trust back at once.
#include <QScrollArea>
#include <functional>
#include <vector>

#include "app/state/trusted_pcs.h"
#include "app/ui/app_context.h"
#include "app/ui/controls.h"

namespace brindle::app {

class TrustedPcsView : public QScrollArea {
public:
    TrustedPcsView(AppContext& ctx, QWidget* parent);

    // Reads the list again from the store.
    void refresh();
    const std::vector<TrustedPcRow>& rows() const { return rows_; }
    // The Remove button (the "May control this PC" switch) of row `index`, or nullptr.
    StyledButton* removeButton(std::size_t index) const;
    StyledButton* controlToggle(std::size_t index) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Rows;
    void placeRows();
    void removeController(const TrustedPcRow& row);
    void setMayControl(const TrustedPcRow& row, bool allowed);
    // Runs a change of the trusted list through the engine (or the store before there is
    // one), says when it failed, and reads the list again.
    void change(const QString& failedCaption, std::function<Status(engine::RemoteEngine&)> withEngine,
                std::function<Status(config::ConfigStore&)> withStore);

    AppContext& ctx_;
    Rows* inner_;
    std::vector<TrustedPcRow> rows_;
    std::vector<StyledButton*> buttons_;
    std::vector<StyledButton*> toggles_;
};

}  // namespace brindle::app
