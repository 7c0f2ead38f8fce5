#pragma once
// TLevelMeter: a small sound level meter, one bar per sound input, stacked. A bar
// shows the input's peak on a decibel scale from kMeterFloorDb to full scale:
// green, yellow from -6 dBFS, red from -1 dBFS, so a level that is about to clip
// stands out. An input whose source went away shows a grey bar across.
#include <QWidget>
#include <vector>

class QPainter;

// One input as the meter shows it.
struct TMeterLevel {
    float peak = 0;  // 0..1 of full scale
    bool lost = false;
};

// The share of the bar (0..1) that a peak lights: its dBFS between the floor
// (nothing lit) and full scale (all lit).
inline constexpr double kMeterFloorDb = -60.0;
inline constexpr double kMeterYellowDb = -6.0;
inline constexpr double kMeterRedDb = -1.0;
double MeterFraction(float peak);

class TLevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit TLevelMeter(const char* objectName, QWidget* parent);

    void SetLevels(const std::vector<TMeterLevel>& levels);
    const std::vector<TMeterLevel>& Levels() const { return FLevels; }
    // The shown peak of an input; 0 for one the meter does not have.
    float Peak(size_t input) const { return input < FLevels.size() ? FLevels[input].peak : 0.0f; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void PaintBar(QPainter& p, const QRect& bar, const TMeterLevel& level) const;

    std::vector<TMeterLevel> FLevels;
};
