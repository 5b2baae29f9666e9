/*
 * Builds the statistics controls into the main window and drives them from one timer. The
 * constructor wraps the packet list in a splitter, places the check box and shortcut, and styles
 * the hidden drop warning. The timer calls Refresh, which samples the receiver's kernel drops on
 * every tick but feeds the panel only while it is open. The panel itself is made on the first
 * SetPanelOpen(true).
 */
#include "app/StatisticsController.h"

#include "app/StatisticsPanel.h"
#include "app/ToolbarGroup.h"
#include "app/uPLCVirtualize.h"
#include "common/Named.h"
#include "receiver/IntakeQueue.h"
#include "receiver/ReceiverService.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTimer>

namespace {
const QColor WarningRed(200, 0, 0);
}

StatisticsController::StatisticsController(TfrmServer &Window, TReceiverService &Receiver)
    : QObject(&Window), FReceiver(Receiver),
      FSwitch(Named(new QCheckBox(QStringLiteral("Traffic Statistics")), "cbStatistics")),
      FDrops(Named(new QLabel, "lKernelDrops")), FSplitter(new QSplitter(Qt::Horizontal)),
      FTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("Statistics"));

    // Beside the packet list, wherever the window has put it.
    QTableView *list = Window.lv;
    FSplitter->setObjectName(QStringLiteral("StatisticsSplitter"));
    FSplitter->setChildrenCollapsible(false);
    // The splitter takes the list's place in its parent's layout. replaceWidget hands back the
    // list's old layout item, which the caller owns and deletes. Without a parent layout the
    // splitter is not placed.
    if (QWidget *host = list->parentWidget(); host != nullptr && host->layout() != nullptr)
        delete host->layout()->replaceWidget(list, FSplitter);
    FSplitter->addWidget(list);
    // Paired with the panel's factor of 2, the list gets three fifths of any added width.
    FSplitter->setStretchFactor(0, 3);
    // The panel is built when it is first opened: most starts never open it, and its table and
    // figures cost the start a share of the window's own building.

    // Under the two data options, where the ribbon has room at its designed width.
    FSwitch->setToolTip(QStringLiteral("Show or hide the traffic statistics (Ctrl+Shift+T)"));
    QBoxLayout *options = nullptr;
    // Searches the toolbar row's column layouts for the one holding cbPacketAsString. When none
    // holds it, the switch goes at the end of the row.
    for (int i = 0; options == nullptr && i < Window.OptionsToolbar->Row()->count(); ++i) {
        auto *column =
            qobject_cast<QBoxLayout *>(Window.OptionsToolbar->Row()->itemAt(i)->layout());
        if (column != nullptr && column->indexOf(Window.cbPacketAsString) >= 0)
            options = column;
    }
    if (options != nullptr)
        options->addWidget(FSwitch);
    else
        Window.OptionsToolbar->AddWidget(FSwitch);
    connect(FSwitch, &QCheckBox::toggled, this, &StatisticsController::SetPanelOpen);
    auto *key = Named(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T), &Window),
                      "scStatistics");
    connect(key, &QShortcut::activated, this, [this] { SetPanelOpen(!PanelOpen()); });

    // The warning sits in the bottom line, before the version.
    FDrops->setVisible(false);
    QFont bold = FDrops->font();
    bold.setBold(true);
    FDrops->setFont(bold);
    QPalette p = FDrops->palette();
    p.setColor(QPalette::WindowText, WarningRed);
    FDrops->setPalette(p);
    FDrops->setToolTip(
        QStringLiteral("The kernel's receive buffer of the listening socket was full, so datagrams "
                       "were lost before the program could read them. Raise net.core.rmem_max as "
                       "the README explains under \"Bursts of datagrams\"."));
    if (auto *row = qobject_cast<QBoxLayout *>(Window.lVersion->parentWidget()->layout()))
        row->insertWidget(row->indexOf(Window.lVersion), FDrops);

    FTimer->setObjectName(QStringLiteral("tStatistics"));
    FTimer->setInterval(RefreshMs);
    connect(FTimer, &QTimer::timeout, this, &StatisticsController::Refresh);
    FTimer->start();
}

void StatisticsController::SetPanelOpen(bool Open)
{
    if (FSwitch->isChecked() != Open) {
        // Keeps the check box in step when the shortcut or a caller opens the panel, without its
        // toggled signal calling back into this method.
        const QSignalBlocker quiet(FSwitch);
        FSwitch->setChecked(Open);
    }
    if (FPanel == nullptr) {
        if (!Open)
            return;
        FPanel = new StatisticsPanel;
        FPanel->setVisible(false);
        FSplitter->addWidget(FPanel);
        FSplitter->setStretchFactor(1, 2);
        // Tab reaches the sender table just before the switch that opened it.
        QWidget::setTabOrder(FPanel->lvSenders, FSwitch);
    }
    // The panel is already in the requested state, so there is nothing to do and no extra refresh.
    if (FPanel->isVisibleTo(FSplitter) == Open)
        return;
    FPanel->setVisible(Open);
    if (Open)
        Refresh();
}

bool StatisticsController::PanelOpen() const
{
    return FSwitch->isChecked();
}

void StatisticsController::Refresh()
{
    // Runs even while the panel is closed, so the drop warning still appears in the bottom line.
    FReceiver.SampleKernelDrops();
    const TReceiverStatistics &statistics = FReceiver.State().Statistics;
    ShowDrops(statistics.Counts().KernelDrops);
    if (FPanel != nullptr && FPanel->isVisible())
        FPanel->Refresh(statistics, TIntakeQueue::NowMs(), QDateTime::currentMSecsSinceEpoch());
}

void StatisticsController::ShowDrops(quint64 Drops)
{
    // FShownDrops starts at 0, so while no drop is counted the label keeps no text and stays
    // hidden. A new count such as 1234 shows as "1,234" in an English locale.
    if (Drops == FShownDrops)
        return;
    FShownDrops = Drops;
    // Two short lines: the bottom line has little room beside the version.
    FDrops->setText(QStringLiteral("%1 datagrams dropped by the kernel\n"
                                   "Receive buffer: see README, \"Bursts of datagrams\"")
                        .arg(QLocale().toString(Drops)));
    FDrops->setVisible(Drops > 0);
}
