// The tile codec on realistic 1080p desktop pictures (drawn here with Qt): change detection
// against a plain memcmp of the same bytes, JPEG encoding against a bare tjCompress2 call with
// the same settings, and decoding a whole frame.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/stream/frame_diff.h"
#include "core/stream/tile_codec.h"

namespace {

using namespace brindle;
using namespace brindle::stream;

// Times the tile codec on three drawn scenes, each held as an image, a second copy of its pixels
// and a finished JPEG. main fills the scene vector completely before registering benchmarks,
// because each registration keeps a pointer to its Scene until the run ends. The benchmark bodies
// read the scenes and change nothing in them, so their order does not matter. dirtyTilesEqual
// pairs with memcmpEqual, and encodeFrame with bareCompress, over the same pixels, so the gap
// within a pair is what the codec adds to the plain library call.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kQuality = 75;

const char* const kProse[] = {
    "Remote support sessions start when the person at the other computer reads out their code.",
    "The connection is end-to-end encrypted; the relay only forwards bytes it cannot read.",
    "Screen updates are sent as tiles, so a blinking cursor costs a few hundred bytes, not a frame.",
    "When the network slows down, quality drops first and frame rate second, never the input.",
    "Keyboard layouts are mapped on the host, so shortcuts land where the controller expects them.",
};

const char* const kCode[] = {
    "#include <vector>",
    "",
    "// Finds the tiles that changed since the last capture.",
    "std::vector<Rect> changed(const Image& a, const Image& b) {",
    "    std::vector<Rect> out;",
    "    for (int y = 0; y < a.height; y += 128) {",
    "        for (int x = 0; x < a.width; x += 128) {",
    "            if (differs(a, b, x, y)) out.push_back({x, y, x + 128, y + 128});",
    "        }",
    "    }",
    "    return out;  // row-major",
    "}",
    "",
    "int main(int argc, char** argv) {",
    "    const char* name = argc > 1 ? argv[1] : \"screen\";",
    "    return run(name) ? 0 : 1;",
    "}",
};

// Copies row by row because the two image types may pad their rows differently. Each copy takes
// img.stride bytes, so a source row must hold at least that many.
RGBAImage fromQImage(const QImage& q) {
    // Format_RGBA8888 fixes the byte order in memory as R, G, B, A on any machine, which the
    // encoders here rely on.
    const QImage rgba = q.convertToFormat(QImage::Format_RGBA8888);
    RGBAImage img;
    img.resize(rgba.width(), rgba.height());
    for (int y = 0; y < img.height; ++y)
        std::memcpy(img.pixels.data() + static_cast<std::size_t>(y) * img.stride, rgba.constScanLine(y),
                    static_cast<std::size_t>(img.stride));
    return img;
}

// A word-processor page: white paper on a grey desk, a heading and justified paragraphs.
RGBAImage textPage() {
    QImage q(kWidth, kHeight, QImage::Format_RGBA8888);
    // A new QImage has undefined pixels, so the fill has to come before any drawing.
    q.fill(QColor(0xE8, 0xE8, 0xE8));
    QPainter p(&q);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRect paper(360, 20, 1200, 1060);
    p.fillRect(paper, Qt::white);
    p.setPen(Qt::black);
    p.setFont(QFont("DejaVu Serif", 22, QFont::Bold));
    p.drawText(paper.adjusted(90, 60, -90, 0), Qt::AlignTop | Qt::AlignLeft, "Working with remote computers");
    p.setFont(QFont("DejaVu Serif", 11));
    // Body text starts at y = 20 + 130 = 150. QRect::bottom() is top + height - 1 = 1079, so a
    // paragraph may start only above y = 1019.
    int y = paper.top() + 130, line = 0;
    while (y < paper.bottom() - 60) {
        std::string text;
        for (int i = 0; i < 3; ++i) text += std::string(kProse[(line + i) % 5]) + " ";
        const QRect box(paper.left() + 90, y, paper.width() - 180, 140);
        QRect used;
        p.drawText(box, Qt::TextWordWrap | Qt::AlignJustify, QString::fromStdString(text), &used);
        // The measured text height places the next paragraph; the extra 18 pixels also guarantee
        // that the loop moves on and ends.
        y += used.height() + 18;
        ++line;
    }
    return fromQImage(q);
}

// A dark-theme code editor: gutter with line numbers, coloured monospace source, a status bar.
RGBAImage codeEditor() {
    QImage q(kWidth, kHeight, QImage::Format_RGBA8888);
    q.fill(QColor(0x1E, 0x1E, 0x1E));
    QPainter p(&q);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(0, 0, kWidth, 34, QColor(0x2D, 0x2D, 0x2D));
    // The side panel runs from y = 34 for 1080 - 56 = 1024 pixels and ends at 1058, where the
    // status bar begins.
    p.fillRect(0, 34, 260, kHeight - 56, QColor(0x25, 0x25, 0x26));
    p.fillRect(0, kHeight - 22, kWidth, 22, QColor(0x00, 0x7A, 0xCC));
    const QFont mono("DejaVu Sans Mono", 11);
    p.setFont(mono);
    p.setPen(QColor(0xCC, 0xCC, 0xCC));
    for (int i = 0; i < 30; ++i) p.drawText(20, 60 + i * 22, QString("src/module_%1.cpp").arg(i));
    const int lineHeight = 19;
    // The last row is n = 52, as 44 + 52 * 19 = 1032 is below 1050 and the next would be 1051.
    // That makes 53 rows, so the 17 source lines repeat about three times.
    for (int n = 0; 44 + n * lineHeight < kHeight - 30; ++n) {
        const int baseline = 56 + n * lineHeight;
        p.setPen(QColor(0x85, 0x85, 0x85));
        p.drawText(QRect(262, baseline - 14, 48, lineHeight), Qt::AlignRight, QString::number(n + 1));
        const QString src = kCode[n % std::size(kCode)];
        // One colour per row, first match wins. The comment test ignores indentation but needs the
        // slashes in front, so "return out;  // row-major" takes the keyword colour.
        QColor colour(0xD4, 0xD4, 0xD4);
        if (src.trimmed().startsWith("//"))
            colour = QColor(0x6A, 0x99, 0x55);
        else if (src.startsWith("#"))
            colour = QColor(0xC5, 0x86, 0xC0);
        else if (src.contains("for") || src.contains("return") || src.contains("const"))
            colour = QColor(0x56, 0x9C, 0xD6);
        p.setPen(colour);
        p.drawText(330, baseline, src);
    }
    return fromQImage(q);
}

// A smooth wallpaper with a glow, as behind an empty desktop.
RGBAImage wallpaper() {
    QImage q(kWidth, kHeight, QImage::Format_RGBA8888);
    QPainter p(&q);
    // The opaque gradient covers the whole picture, so no fill is needed first.
    QLinearGradient sky(0, 0, kWidth, kHeight);
    sky.setColorAt(0, QColor(0x0F, 0x2A, 0x5A));
    sky.setColorAt(0.5, QColor(0x3C, 0x6E, 0xB4));
    sky.setColorAt(1, QColor(0xF0, 0x9A, 0x5C));
    p.fillRect(q.rect(), sky);
    QRadialGradient glow(QPointF(1300, 700), 600);
    // The glow blends over the sky, from alpha 160 in the centre to 0 at radius 600; beyond that
    // the last stop continues and changes nothing.
    glow.setColorAt(0, QColor(255, 240, 200, 160));
    glow.setColorAt(1, QColor(255, 240, 200, 0));
    p.fillRect(q.rect(), glow);
    return fromQImage(q);
}

struct Scene {
    std::string name;
    RGBAImage image;
    RGBAImage copy;  // equal pixels in separate memory, as two captures of a still screen
    // Made at kQuality by encodeJPEG; the input of decodeFrame.
    Bytes jpeg;
};

// Equal pictures are the costly case for a comparison: no difference lets it stop early.
void dirtyTilesEqual(benchmark::State& state, const Scene* s) {
    std::vector<Rect> out;
    // Reserved ahead so that growth is not timed; a 1080p picture has 15 * 9 = 135 tiles of 128
    // pixels.
    out.reserve(256);
    for (auto _ : state) {
        dirtyTiles(s->image.view(), s->copy.view(), out);
        benchmark::DoNotOptimize(out.data());
    }
    if (!out.empty()) state.SkipWithError("equal pictures reported as changed");
    // Counts the bytes of one picture, not both, as memcmpEqual does, so the two rates compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(s->image.pixels.size()));
}

void memcmpEqual(benchmark::State& state, const Scene* s) {
    for (auto _ : state) {
        int r = std::memcmp(s->image.pixels.data(), s->copy.pixels.data(), s->image.pixels.size());
        // Without a use of the result the compiler could drop the memcmp.
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(s->image.pixels.size()));
}

void encodeFrame(benchmark::State& state, const Scene* s) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto jpeg = encodeJPEG(s->image.view(), kQuality);
        if (!jpeg) {
            // The library requires the loop to be left after SkipWithError.
            state.SkipWithError(jpeg.error().message().c_str());
            break;
        }
        bytes = jpeg->size();
        benchmark::DoNotOptimize(jpeg->data());
    }
    state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}

// The baseline reuses one handle and one output buffer, so no setup or buffer allocation falls
// inside the timed loop.
void bareCompress(benchmark::State& state, const Scene* s) {
    tjhandle tj = tjInitCompress();
    // The worst-case JPEG size for these dimensions; TJFLAG_NOREALLOC needs a buffer this large
    // because the library may not grow it.
    const unsigned long capacity = tjBufSize(kWidth, kHeight, TJSAMP_420);
    unsigned char* buf = tjAlloc(static_cast<int>(capacity));
    unsigned long size = 0;
    for (auto _ : state) {
        // The call overwrites size with the JPEG's length, so the capacity is set again each time.
        size = capacity;
        if (tjCompress2(tj, s->image.pixels.data(), kWidth, s->image.stride, kHeight, TJPF_RGBX, &buf, &size,
                        TJSAMP_420, kQuality, TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError(tjGetErrorStr2(tj));
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
    state.counters["bytes_per_frame"] = static_cast<double>(size);
    // Reached after a failed call too, since the loop breaks rather than returns.
    tjFree(buf);
    tjDestroy(tj);
}

void decodeFrame(benchmark::State& state, const Scene* s) {
    for (auto _ : state) {
        auto frame = decodeRemoteJPEG(s->jpeg);
        if (!frame) {
            state.SkipWithError(frame.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(frame->BGRA.data());
    }
    state.counters["jpeg_bytes"] = static_cast<double>(s->jpeg.size());
}

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before QGuiApplication is built, which picks its platform plugin then.
    // Offscreen lets text be drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    std::vector<Scene> scenes;
    scenes.push_back({"text", textPage(), {}, {}});
    scenes.push_back({"code", codeEditor(), {}, {}});
    scenes.push_back({"wallpaper", wallpaper(), {}, {}});
    for (auto& s : scenes) {
        s.copy = s.image;
        s.jpeg = encodeJPEG(s.image.view(), kQuality).value();
    }
    // The vector must not grow from here on: the registrations hold &s, and a reallocation would
    // leave those pointers dangling.
    for (const auto& s : scenes) {
        benchmark::RegisterBenchmark(("dirtyTiles_equal/" + s.name).c_str(), dirtyTilesEqual, &s);
        benchmark::RegisterBenchmark(("memcmp_equal/" + s.name).c_str(), memcmpEqual, &s);
    }
    for (const auto& s : scenes) {
        benchmark::RegisterBenchmark(("encodeJPEG/" + s.name).c_str(), encodeFrame, &s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("tjCompress2_bare/" + s.name).c_str(), bareCompress, &s)
            ->Unit(benchmark::kMillisecond);
    }
    for (const auto& s : scenes)
        benchmark::RegisterBenchmark(("decodeRemoteJPEG/" + s.name).c_str(), decodeFrame, &s)
            ->Unit(benchmark::kMillisecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
