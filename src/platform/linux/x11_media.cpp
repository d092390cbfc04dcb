/*
 * Backs the platform's screen, cursor and input factories with X11, passing each a null display
 * name; a cursor source that fails to open has its error passed on to the caller.
 */
#include "platform/media.h"

#include "platform/linux/x11_cursor.h"
#include "platform/linux/x11_injector.h"
#include "platform/linux/x11_screen.h"

namespace brindle::platform {

Result<std::unique_ptr<stream::ScreenSource>> makeScreenSource() { return makeX11ScreenSource(nullptr); }

Result<std::unique_ptr<stream::CursorSource>> makeCursorSource() {
    auto source = X11CursorSource::open(nullptr);
    if (!source) return fail(source.error());
    return std::unique_ptr<stream::CursorSource>(std::move(*source));
}

Result<std::unique_ptr<input::InputInjector>> makeInjector() { return makeX11Injector(nullptr); }

}  // namespace brindle::platform
