#pragma once

#include <QString>
#include <stdexcept>

// The error every layer raises for a failure that the user should see. Whatever no handler
// catches reaches the application's standard error box, and the program goes on.
class VeloxError : public std::runtime_error
{
public:
    explicit VeloxError(const QString &message)
        : std::runtime_error(message.toStdString()), FMessage(message)
    {}
    const QString &Message() const noexcept { return FMessage; }

private:
    QString FMessage;
};
