/*
 * Builds the dialog that asks whether to install an update. Three static texts fill the title and
 * labels, ShieldPicture draws the icon beside them, and two command links end exec() with
 * UpdateNowResult or NoThanksResult.
 */
#include "update/UpdateQuestion.h"

#include "common/Named.h"

#include <QCommandLinkButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

// Static so callers can compare against the dialog's texts without building it.
const QString TUpdateQuestion::Title =
    QStringLiteral("Tallyport application update available for download");
const QString TUpdateQuestion::Instruction =
    QStringLiteral("Tallyport application update is now available for download online.");
const QString TUpdateQuestion::Content =
    QStringLiteral("Would you like to update the application now?");

// Every point is a fraction of Size, so the picture scales: with Size 32 the top is at (16, 1.28),
// the shoulders at x 3.2 and 28.8, the point at (16, 30.72).
QPixmap TUpdateQuestion::ShieldPicture(int Size)
{
    QPixmap p(Size, Size);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const qreal s = Size;
    QPainterPath shield;
    shield.moveTo(s * 0.5, s * 0.04);
    shield.lineTo(s * 0.9, s * 0.18);
    shield.cubicTo(s * 0.9, s * 0.58, s * 0.72, s * 0.82, s * 0.5, s * 0.96);
    shield.cubicTo(s * 0.28, s * 0.82, s * 0.1, s * 0.58, s * 0.1, s * 0.18);
    shield.closeSubpath();
    // Clipping keeps the four square fills inside the outline.
    g.setClipPath(shield);
    // Quartered blue and yellow, as the shield of an action that needs the right to change the
    // installation is known.
    const QColor blue(38, 96, 190), yellow(246, 196, 40);
    g.fillRect(QRectF(0, 0, s / 2, s / 2), blue);
    g.fillRect(QRectF(s / 2, 0, s / 2, s / 2), yellow);
    g.fillRect(QRectF(0, s / 2, s / 2, s / 2), yellow);
    g.fillRect(QRectF(s / 2, s / 2, s / 2, s / 2), blue);
    // Clipping is turned off first, otherwise the clip would cut away the outer half of the
    // outline stroke.
    g.setClipping(false);
    // The stroke is s/24 wide but never under 1, e.g. 1.33 at Size 32.
    g.setPen(QPen(QColor(40, 40, 40), qMax(1.0, s / 24)));
    g.setBrush(Qt::NoBrush);
    g.drawPath(shield);
    return p;
}

TUpdateQuestion::TUpdateQuestion(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("UpdateQuestion"));
    setWindowTitle(Title);
    // No help button; the close button cancels as Escape does.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    imgShield = Named(new QLabel, "imgShield");
    imgShield->setPixmap(ShieldPicture(32));
    // Matches the 32-pixel pixmap so the layout gives it no more room.
    imgShield->setFixedSize(32, 32);
    lInstruction = Named(new QLabel(Instruction), "lInstruction");
    QFont large = lInstruction->font();
    large.setPointSizeF(large.pointSizeF() * 1.3);
    lInstruction->setFont(large);
    QPalette blue = lInstruction->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 51, 153));
    lInstruction->setPalette(blue);
    lInstruction->setWordWrap(true);
    lContent = Named(new QLabel(Content), "lContent");
    lContent->setWordWrap(true);

    bUpdateNow = Named(new QCommandLinkButton(QStringLiteral("Update Now")), "bUpdateNow");
    bNoThanks = Named(new QCommandLinkButton(QStringLiteral("No Thanks")), "bNoThanks");
    // Enter selects Update Now; No Thanks never becomes the default when it has focus.
    bUpdateNow->setDefault(true);
    bUpdateNow->setAutoDefault(true);
    bNoThanks->setAutoDefault(false);
    // done() ends exec() with the given code, 100 or 101.
    connect(bUpdateNow, &QCommandLinkButton::clicked, this, [this] { done(UpdateNowResult); });
    connect(bNoThanks, &QCommandLinkButton::clicked, this, [this] { done(NoThanksResult); });

    auto *text = new QVBoxLayout;
    text->addWidget(lInstruction);
    text->addWidget(lContent);
    text->addSpacing(8);
    text->addWidget(bUpdateNow);
    text->addWidget(bNoThanks);
    auto *row = new QHBoxLayout;
    row->addWidget(imgShield, 0, Qt::AlignTop);
    row->addLayout(text, 1);
    // Giving the main layout this dialog as parent makes the dialog own the nested layouts.
    auto *main = new QVBoxLayout(this);
    main->addLayout(row);
    setMinimumWidth(460);

    bUpdateNow->setFocus();
}
