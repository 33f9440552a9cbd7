// Marks the classes and functions that HopperDll exports; everything else in
// the library is compiled with hidden visibility.
#pragma once

#define HOPPER_API __attribute__((visibility("default")))
// The inside of an exported class (its implementation object) stays hidden.
#define HOPPER_LOCAL __attribute__((visibility("hidden")))
