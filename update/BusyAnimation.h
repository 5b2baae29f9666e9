#pragma once

#include <QTimer>
#include <QWidget>

// A small busy animation: a light that runs to and fro along a row of dots. It is drawn by the
// user-interface thread's timer, so it stops with Stop() and never outlives its window.
class TBusyAnimation : public QWidget
{
    Q_OBJECT
public:
    explicit TBusyAnimation(QWidget *parent = nullptr);

    void SetAnimate(bool On);
    bool Animate() const { return FTimer.isActive(); }
    void Stop() { SetAnimate(false); }

    // Transparent: the window's background shows through; otherwise the animation fills its
    // own background.
    void SetTransparent(bool On);
    bool Transparent() const { return !autoFillBackground(); }

    int Phase() const { return FPhase; }

    static constexpr int Dots = 12;
    static constexpr int FrameMs = 90;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer FTimer;
    int FPhase = 0;
};
