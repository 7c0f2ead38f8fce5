#include "shell/LevelMeter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "base/SoundLevel.h"

namespace {

const QColor kTrack(0x1E, 0x21, 0x27);
const QColor kGreen(0x3C, 0xC8, 0x5A);
const QColor kYellow(0xF2, 0xC2, 0x30);
const QColor kRed(0xE5, 0x39, 0x35);
const QColor kLost(0x80, 0x80, 0x80);

double DbFraction(double db) { return std::clamp((db - kMeterFloorDb) / -kMeterFloorDb, 0.0, 1.0); }

// Bars of two inputs are thin enough to share the header's height; one input
// takes the whole height.
constexpr int kBarGap = 2;

}  // namespace

double MeterFraction(float peak) {
    if (!(peak > 0)) return 0;
    return DbFraction(base::PeakToDbfs(std::min(peak, 1.0f)));
}

TLevelMeter::TLevelMeter(const char* objectName, QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(objectName));
    // The meter is looked at, never clicked: a press drags the header as before.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TLevelMeter::SetLevels(const std::vector<TMeterLevel>& levels) {
    const bool same = levels.size() == FLevels.size() &&
                      std::equal(levels.begin(), levels.end(), FLevels.begin(), [](const auto& a, const auto& b) {
                          return a.peak == b.peak && a.lost == b.lost;
                      });
    if (same) return;
    FLevels = levels;
    update();
}

void TLevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int bars = std::max<int>(1, static_cast<int>(FLevels.size()));
    const int barHeight = std::max(1, (height() - (bars - 1) * kBarGap) / bars);
    for (int i = 0; i < bars; ++i) {
        const QRect bar(0, i * (barHeight + kBarGap), width(), barHeight);
        p.fillRect(bar, kTrack);
        if (i < static_cast<int>(FLevels.size())) PaintBar(p, bar, FLevels[i]);
    }
}

void TLevelMeter::PaintBar(QPainter& p, const QRect& bar, const TMeterLevel& level) const {
    if (level.lost) {
        p.fillRect(bar, kLost);
        return;
    }
    // Each zone lights in its own colour up to the peak, as on a mixing desk.
    const int lit = static_cast<int>(std::lround(MeterFraction(level.peak) * bar.width()));
    const int yellowAt = static_cast<int>(std::lround(DbFraction(kMeterYellowDb) * bar.width()));
    const int redAt = static_cast<int>(std::lround(DbFraction(kMeterRedDb) * bar.width()));
    const struct {
        int from, to;
        QColor colour;
    } zones[] = {{0, yellowAt, kGreen}, {yellowAt, redAt, kYellow}, {redAt, bar.width(), kRed}};
    for (const auto& z : zones) {
        const int to = std::min(z.to, lit);
        if (to > z.from) p.fillRect(QRect(bar.x() + z.from, bar.y(), to - z.from, bar.height()), z.colour);
    }
}
