#pragma once
// Every length of the user interface is written for 96 DPI and scaled to the screen's DPI
// with S(n) = (n × DPI + 48) div 96, the nearest whole pixel.
namespace brindle::app {

inline constexpr int defaultDpi = 96;

// Values of 71 and below are not believed (some drivers report 0 or 72 for "unknown").
constexpr int usableDpi(int reported, int fallback = defaultDpi) {
    return reported > 71 ? reported : (fallback > 71 ? fallback : defaultDpi);
}

class Scale {
public:
    constexpr explicit Scale(int dpi = defaultDpi) : dpi_(usableDpi(dpi)) {}
    constexpr int operator()(int n) const { return static_cast<int>((static_cast<long long>(n) * dpi_ + 48) / 96); }
    constexpr int dpi() const { return dpi_; }
    friend constexpr bool operator==(Scale, Scale) = default;

private:
    int dpi_;
};

}  // namespace brindle::app
