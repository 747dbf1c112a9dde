// The printer: each listing the program prints is appended to the printer file whole, or
// not at all and told at exit; the run goes on either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace korve::host {

class PrinterFile {
public:
    explicit PrinterFile(std::string path) : path_(std::move(path)) {}
    PrinterFile(const PrinterFile&) = delete;
    PrinterFile& operator=(const PrinterFile&) = delete;
    ~PrinterFile();

    void take(std::uint8_t byte) { listing_.push_back(static_cast<char>(byte)); }
    // Appends what was printed since the last call, as one listing.
    void endListing();

    // The lines for the end of the run ("PATH: reason" and the like, without "korve: "): why
    // listings were not appended, then, last, where the others went. Empty when nothing was
    // printed.
    std::vector<std::string> report() const;
    bool lostListings() const { return lost_ > 0; }

private:
    std::optional<std::string> append(const std::string& listing);

    std::string path_;
    int fd_ = -1;  // opened at the first listing and kept
    std::string listing_;
    std::size_t appended_ = 0;
    std::size_t lost_ = 0;
    std::string firstFailure_;
};

// A frontend whose printer output goes to the printer file. The program ends a listing when
// it next waits for a key or a tick (the success sound follows each listing), so each wait
// appends what was printed before it.
class PrintingHost final : public platform::MachineHost {
public:
    PrintingHost(platform::MachineHost& frontend, PrinterFile& printer) : frontend_(frontend), printer_(printer) {}
    void poll(platform::Machine& machine) override { frontend_.poll(machine); }
    void idle(platform::Machine& machine, platform::WaitingFor reason) override {
        printer_.endListing();
        frontend_.idle(machine, reason);
    }
    void flushTypeAhead(platform::Machine& machine) override { frontend_.flushTypeAhead(machine); }
    void sound(platform::Machine& machine, const platform::SoundEvent& event) override {
        frontend_.sound(machine, event);
    }
    void printer(platform::Machine&, std::uint8_t byte) override { printer_.take(byte); }

private:
    platform::MachineHost& frontend_;
    PrinterFile& printer_;
};

}  // namespace korve::host
