#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The catalogue of capture devices: the cameras and microphones the system knows, by the names
// users know them by. Names only: a run finds its device again by name when it builds its graph.
class CDevice {
  public:
    virtual ~CDevice() = default;

    // Appends the name of every device of a kind (0: cameras, any other value: microphones) to
    // list, in the system's order, verbatim and without removing duplicates; list may be null.
    // Answers 1 when the kind was enumerated (also when a device had no readable name), 0 when
    // no device of the kind exists or the media framework is not available.
    // Control window's thread (any thread will do); probes the devices afresh and may block
    // while a sound server answers.
    static int32_t ListDevices(std::vector<std::u16string>* list, int32_t kind);
};
