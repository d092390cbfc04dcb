#pragma once
// One QApplication for the whole test binary, on the offscreen platform so no display is
// needed.
#include <QApplication>

namespace brindle::app::testing {

QApplication& qtApp();

}  // namespace brindle::app::testing
