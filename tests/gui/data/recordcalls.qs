// Appends the name of each page callback to the core value "calls".
function record(name)
{
    var calls = installer.value("calls");
    installer.setValue("calls", calls === "" ? name : calls + "," + name);
}

function Controller()
{
}

Controller.prototype.IntroductionPageCallback = function()
{
    record("IntroductionPageCallback");
}

Controller.prototype.TargetDirectoryPageCallback = function()
{
    record("TargetDirectoryPageCallback");
}

Controller.prototype.ComponentSelectionPageCallback = function()
{
    record("ComponentSelectionPageCallback");
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    record("LicenseAgreementPageCallback");
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    record("ReadyForInstallationPageCallback");
}

Controller.prototype.PerformInstallationPageCallback = function()
{
    record("PerformInstallationPageCallback");
}

Controller.prototype.FinishedPageCallback = function()
{
    record("FinishedPageCallback");
}
