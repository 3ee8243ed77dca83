// The failures that the shipped plug-ins' calls return (initialize, an expression's evaluate):
// one number per meaning for every plug-in, so that a number in a record means the same
// whichever plug-in wrote it. 0 is success. The SDK's PluginBase::getExpression has its own two
// (-1: a name the plug-in does not list, -2: no expression made), which no evaluate returns.
#pragma once

namespace PluginFailure {

enum Code : long {
    // The list expression's "type" property names no kind of package the plug-in knows.
    UnknownType = -1,
    // The source (a package database, a folder of metadata) is there but cannot be read.
    SourceUnavailable = -2,
    // No package (or entry) of the source has the code.
    UnknownCode = -3,
    // No "field" property was set, or the package has no value for the field.
    MissingField = -4,
    // An exception or a state that should not happen, stopped inside the plug-in.
    InternalError = -5,
    // The plug-in knows no field of that name.
    UnknownField = -6,
    // The source changed while it was read, again and again.
    SourceChanged = -7,
    // There is no source at all (no rpm database, no host name).
    SourceMissing = -8,
};

}  // namespace PluginFailure
