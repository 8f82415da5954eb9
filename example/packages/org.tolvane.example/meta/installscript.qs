// Writes the greeting that bin/hello prints into the application's
// settings file; removing the application takes it out again.
function Component()
{
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("Settings", "path=@TargetDir@/hello.ini", "method=set",
                           "key=greeting", "value=Hello from the Tolvane example.");
}
