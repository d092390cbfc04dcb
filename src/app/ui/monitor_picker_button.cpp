#include "app/ui/monitor_picker_button.h"

#include <QMenu>

#include "app/ui/paint.h"

namespace brindle::app {

MonitorPickerButton::MonitorPickerButton(AppContext& ctx, QWidget* parent)
    : StyledButton(ctx.theme, idMonitorPicker, QStringLiteral("Monitor"), {ButtonStyle::secondary, colorSidebar, 2},
                   parent),
      ctx_(ctx) {
    setObjectName(QStringLiteral("monitorPicker"));
    setFocusPolicy(Qt::NoFocus);  // the keyboard stays with the remote view
    connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
    hide();
}

bool MonitorPickerButton::refresh() {
    const MonitorPicker picker = ctx_.state.ui().state.monitors;
    setText(qstr(pickerLabel(picker)) + QStringLiteral("  ▾"));
    setToolTip(QStringLiteral("Which of the remote PC's monitors to show"));
    return pickerShown(picker);
}

void MonitorPickerButton::choose(const std::string& id) {
    ctx_.state.updateUI([&](UIState& s) { s.monitors.chosen = id; });
    refresh();
    // Sending may wait for the link; never on the UI thread.
    if (ctx_.engine) ctx_.tasks.run([engine = ctx_.engine, id] { (void)engine->ChooseMonitor(id); });
}

void MonitorPickerButton::openMenu() {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("monitorMenu"));
    styleMenu(menu, ctx_.theme);
    const auto items = monitorMenu(ctx_.state.ui().state.monitors);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i + 1 == items.size()) menu.addSeparator();  // "All monitors" after the monitors
        QAction* a = menu.addAction(qstr(items[i].text));
        a->setCheckable(true);
        a->setChecked(items[i].checked);
        a->setData(qstr(items[i].id));
    }
    QAction* picked = menu.exec(mapToGlobal(QPoint(0, height())));
    if (picked != nullptr) choose(picked->data().toString().toStdString());
}

}  // namespace brindle::app
