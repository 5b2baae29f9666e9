#pragma once

#include "finder/ControllerFinder.h"

#include <QWidget>

class ControllerListModel;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableView;

// Finds the controllers on the link of a chosen local address, lists each with its hardware
// address, information text and module and channel counts, and reads channel values of the one
// chosen. The queries run on the finder's thread: the window stays usable while they wait, and
// closing it ends them.
class TfrmFindControllers : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmFindControllers(QWidget *parent = nullptr);
    ~TfrmFindControllers() override;

    static constexpr const char *Caption = "Velox: Find Controllers";

    ControllerFinder &Finder() { return *FFinder; }
    ControllerListModel &Controllers() { return *FControllers; }

    QLabel *lLocalIP;
    QComboBox *cbLocalAddr;
    QPushButton *bFind;
    QTableView *lvControllers;
    QLabel *lModule;
    QSpinBox *eModule;
    QLabel *lChannel;
    QSpinBox *eChannel;
    QPushButton *bReadChannel;
    QPlainTextEdit *mValues;
    QLabel *lStatus;

private:
    void BuildControls();
    void FillLocalAddresses();
    void bFindClick();
    void bReadChannelClick();
    void lvControllersSelectionChange();
    void FinderDiscovered(const QList<ControllerAnswers::DiscoveryEntry> &Entries);
    void FinderCountsRead(const QString &IP, int Modules, const QStringList &Channels, int Total);
    void FinderFindFinished(int Count, const QString &Error);
    void FinderChannelRead(const ChannelReading &Reading);
    void ShowStatus(const QString &Text, bool Error = false);
    void UpdateButtons();
    // The selected controller's row, -1 when none is.
    int SelectedRow() const;

    ControllerListModel *FControllers;
    std::unique_ptr<ControllerFinder> FFinder;
    bool FSearching = false;
};
