#pragma once

#include <QObject>

class QLabel;
class QCheckBox;
class QSplitter;
class QTimer;
class StatisticsPanel;
class TfrmServer;
class TReceiverService;

// The main window's traffic statistics: the panel beside the packet list (closed by default),
// the "Traffic Statistics" check box among the data options and Ctrl+Shift+T that open and close
// it, and the warning
// in the window's bottom line once the kernel has dropped datagrams. One timer samples the
// kernel's drop counter and refreshes the open panel, twice a second.
class StatisticsController : public QObject
{
    Q_OBJECT
public:
    // Places its controls in Window, which has built its own.
    StatisticsController(TfrmServer &Window, TReceiverService &Receiver);

    static constexpr int RefreshMs = 500;

    void SetPanelOpen(bool Open);
    bool PanelOpen() const;
    // Samples the drops and shows the figures; the timer's handler.
    void Refresh();

    // Nothing until the panel is first opened.
    StatisticsPanel *Panel() const { return FPanel; }
    QCheckBox *Switch() const { return FSwitch; }
    QLabel *DropsLabel() const { return FDrops; }

private:
    void ShowDrops(quint64 Drops);

    TReceiverService &FReceiver;
    StatisticsPanel *FPanel = nullptr;
    QCheckBox *FSwitch;
    QLabel *FDrops;
    QSplitter *FSplitter;
    QTimer *FTimer;
    quint64 FShownDrops = 0;
};
