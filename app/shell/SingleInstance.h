#pragma once
// One running copy per user. The first start listens on a local socket in
// the user's runtime folder; a later start connects to it, hands over its
// first argument (the file to open, or nothing) and ends. A socket left
// behind by a copy that crashed answers no connection and is replaced.
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit TSingleInstance(QObject* parent = nullptr);
    ~TSingleInstance() override;

    // The socket's name: a path in the user's runtime folder, so every user
    // has their own.
    static QString ServerName();

    // True when this is the first copy (it now listens); false when another
    // copy runs and took `argument`.
    bool Claim(const QString& argument);

signals:
    // A later start handed over its argument (empty: just show the window).
    void HandedOver(const QString& argument);

private:
    bool handOver(const QString& argument);
    void readConnection();

    std::unique_ptr<QLocalServer> FServer;
};
