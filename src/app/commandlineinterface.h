/*
 * Declares the application object of a headless run: the caller constructs it, calls one command
 * method and passes the returned value through exitCode().
 */
#ifndef COMMANDLINEINTERFACE_H
#define COMMANDLINEINTERFACE_H

#include "sdkapp.h"

#include <QCoreApplication>

#include <memory>

// A forward declaration is enough, because the destructor that deletes the object is defined where
// the type is complete.
class SignalInterrupter;

// The headless front end: one command per process, its exit value the
// command's result.
class CommandLineInterface : public SDKApp<QCoreApplication>
{
    Q_OBJECT

public:
    CommandLineInterface(int &argc, char *argv[]);
    ~CommandLineInterface() override;

    int checkUpdates();
    int listInstalledPackages();
    int searchAvailablePackages();
    int updatePackages();
    int installPackages();
    int uninstallPackages();
    int removeInstallation();
    int createOfflineInstaller(Karvo::PackageManagerCore::HybridInstaller hybrid);
    int clearLocalCache();

    int exitCode(int result);

private:
    bool initialize();
    bool initializeMaintenanceTool(const char *refusal);
    QHash<QString, QString> parsePackageFilters();
    QString chosenTargetDir() const;
    bool setTargetDir();

    // The words after the command word, filled by initialize().
    QStringList m_positionalArguments;
    std::unique_ptr<SignalInterrupter> m_interrupter;
};

#endif // COMMANDLINEINTERFACE_H
