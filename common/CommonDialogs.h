#pragma once

#include <QString>

// The program's three modal message boxes. Their captions are Czech whatever the message's
// language: "Chyba", "Upozornění" and "Dotaz".
namespace CommonDialogs {

extern const QString ErrorCaption;
extern const QString WarningCaption;
extern const QString QuestionCaption;

} // namespace CommonDialogs

void ShowErrorBox(const QString &Msg);
void ShowWarningBox(const QString &Msg);
// True exactly when the user pressed Yes. DefaultYes preselects Yes, otherwise No (Enter then
// answers No).
bool AskYesNo(const QString &Msg, bool DefaultYes);
