// Symbol visibility of the platform libraries: everything is hidden unless marked.
#pragma once

#define QOR_EXPORT __attribute__((visibility("default")))
