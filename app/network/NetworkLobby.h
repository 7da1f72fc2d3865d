#pragma once
// The lobby program that may start a shared picture for the user. It hands
// a run over by writing its settings group and starting `quillora --lobby`
// (a running copy gets the option through the single-instance channel); it
// hears of the run's turns as one line each on a local socket named after
// its main window class, when it listens there.
#include <QString>
#include <QStringList>
#include <cstdint>

class TNetworkLobby {
public:
    // The option that hands a run over, and the settings group read then.
    static constexpr const char* Argument = "--lobby";
    static constexpr const char* ConfigKey = "Software\\farrowlight\\Gatherhall\\qLConfig";
    // The socket the notices go to.
    static constexpr const char* DefaultServerName = "TGHMain";
    // Notices: the host closed the shared picture; a join brought the
    // members to at least the maximum - 1; a member left.
    static constexpr uint32_t HostClosed = 0x602;
    static constexpr uint32_t RoomFilling = 0x603;
    static constexpr uint32_t MemberLeft = 0x604;

    explicit TNetworkLobby(QString serverName = QString::fromLatin1(DefaultServerName))
        : FServerName(std::move(serverName)) {}

    // The argument a start hands on from its command line: the lobby option
    // as it stands, a file name made absolute (the running copy may have
    // another working folder), or nothing.
    static QString StartArgument(const QStringList& arguments);
    static bool IsLobbyArgument(const QString& argument) {
        return argument == QLatin1String(Argument);
    }

    // The line a notice is written as: its number in hexadecimal ("0x602").
    static QString NoticeLine(uint32_t notice);
    // Writes the notice's line when a lobby listens; false when none does
    // (nothing else happens then).
    bool Notify(uint32_t notice) const;

    const QString& ServerName() const { return FServerName; }
    void SetServerName(const QString& name) { FServerName = name; }

private:
    QString FServerName;
};
