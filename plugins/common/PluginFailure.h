// The failures that the shipped plug-ins' calls return (initialize, an expression's evaluate):
// one number per meaning for every plug-in, so that a number in a record means the same
// whichever plug-in wrote it. 0 is success. The SDK's PluginBase::getExpression has its own two
// (-1: a name the plug-in does not list, -2: no expression made), which no evaluate returns.
// text() says what each means; the documentation's table of them is written from it.
#pragma once

namespace PluginFailure {

enum Code : long {
    UnknownType = -1,
    SourceUnavailable = -2,
    UnknownCode = -3,
    MissingField = -4,
    InternalError = -5,
    UnknownField = -6,
    SourceChanged = -7,
    SourceMissing = -8,
};

// Every code, from -1 down.
constexpr Code All[] = {UnknownType,   SourceUnavailable, UnknownCode,   MissingField,
                        InternalError, UnknownField,      SourceChanged, SourceMissing};

// What the number means; null for a number that is none of these.
constexpr const char* text(long code) {
    switch (code) {
        case UnknownType:
            return "the list expression's `type` names no kind of package the plug-in knows";
        case SourceUnavailable:
            return "the source (a package database, a folder of metadata) is there but cannot "
                   "be read";
        case UnknownCode:
            return "no package (or entry) of the source has the code";
        case MissingField:
            return "no field was asked for, or the package has no value for the field";
        case InternalError:
            return "an exception or a state that should not happen, stopped inside the plug-in";
        case UnknownField:
            return "the plug-in knows no field of that name";
        case SourceChanged:
            return "the source changed while it was read, again and again, or since it was "
                   "read";
        case SourceMissing:
            return "there is no source at all (no rpm database, no host name)";
        default:
            return nullptr;
    }
}

}  // namespace PluginFailure
