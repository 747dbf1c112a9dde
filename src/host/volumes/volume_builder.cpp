// FAT12 and FAT16 images in memory: a boot record with a BIOS parameter block, identical
// FAT copies, the root directory, sub-directories with "." and "..", files and erased files.
#include "host/volumes/volume_builder.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <stdexcept>

namespace korve::host {

namespace {

// Builds a FAT volume step by step and hands out the finished bytes. The constructor checks the
// layout, sizes the FAT, writes the boot record and registers the root directory under the empty
// path. File and directory calls then check their name and path, take clusters, write data
// straight into image_ and finish with a directory entry. The FAT is kept apart in fat_, one
// number per cluster, and is packed into the sectors of each copy when image() is called. held_
// marks clusters that erased files occupy although fat_ shows them as free. A directory must be
// added before anything is placed in it.
constexpr std::size_t entrySize = 32;

// Low byte first, as FAT stores its numbers: 0x1234 becomes 34 12. The vector is not grown, so
// offset + 1 must lie inside it.
void putWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Low word first, so 0x12345678 becomes 78 56 34 12.
void putLong(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    putWord(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
    putWord(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Text longer than the field is cut at width; shorter text is filled up with blanks, not zeros.
void putPadded(std::vector<std::uint8_t>& bytes, std::size_t offset, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        bytes[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "NAME.EXT" as the 11 blank-padded characters of a directory entry.
std::array<std::uint8_t, 11> entryName(const std::string& name) {
    std::array<std::uint8_t, 11> result;
    result.fill(' ');
    // The two directory links consist of dots alone, which the split at the last dot below would
    // refuse for their empty or dotted base.
    if (name == "." || name == "..") {
        std::copy(name.begin(), name.end(), result.begin());
        return result;
    }
    const std::string text = upper(name);
    // Splitting at the last dot leaves an earlier one in the base, where the character check
    // refuses it: "A.B.C" gives base "A.B". Without a dot, substr takes the whole text as the
    // base.
    const auto dot = text.rfind('.');
    const std::string base = text.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3)
        throw std::invalid_argument("not an 8.3 name: " + name);
    for (char c : base + extension)
        if (c == '.' || c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20)
            throw std::invalid_argument("bad character in name: " + name);
    std::copy(base.begin(), base.end(), result.begin());
    std::copy(extension.begin(), extension.end(), result.begin() + 8);
    return result;
}

// Gives the key under which directories_ holds a path: "/games/saves/" becomes "GAMES\SAVES", and
// "\" or "" becomes the empty key of the root.
std::string normalisedPath(const std::string& path) {
    std::string text = upper(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    while (!text.empty() && text.front() == '\\') text.erase(text.begin());
    while (!text.empty() && text.back() == '\\') text.pop_back();
    return text;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Sectors per track and heads that divide the volume evenly: mtools refuses a volume whose
// sector count is not a multiple of its track length.
std::pair<std::uint16_t, std::uint16_t> driveShape(std::uint16_t totalSectors) {
    // The usual diskette sizes are listed because the search below would give them odd shapes: for
    // 1440 sectors it would find 60 sectors per track and 24 heads.
    switch (totalSectors) {
        case 720: return {9, 2};
        case 1440: return {9, 2};
        case 2400: return {15, 2};
        case 2880: return {18, 2};
        case 5760: return {36, 2};
        default: break;
    }
    // Tries divisors from the limit downwards, so the first hit is the largest; 1 remains when
    // nothing else divides the value.
    auto largestDivisor = [](unsigned value, unsigned limit) {
        for (unsigned d = limit; d > 1; --d)
            if (value % d == 0) return static_cast<std::uint16_t>(d);
        return std::uint16_t{1};
    };
    // 63 and 255 are the usual upper bounds for BIOS disk geometry. 32000 sectors give 50 per
    // track, then 160 heads for the 640 tracks, which leaves 4 cylinders.
    const std::uint16_t sectorsPerTrack = largestDivisor(totalSectors, 63);
    return {sectorsPerTrack, largestDivisor(totalSectors / sectorsPerTrack, 255)};
}

}  // namespace

VolumeLayout VolumeLayout::diskette360k() {
    VolumeLayout layout;
    layout.sectorsPerCluster = 2;
    // 112 entries of 32 bytes are 3584 bytes, exactly 7 sectors of 512.
    layout.rootEntries = 112;
    layout.totalSectors = 720;
    layout.mediaDescriptor = 0xFD;
    return layout;
}

VolumeLayout VolumeLayout::diskette1440k() { return VolumeLayout{}; }

VolumeLayout VolumeLayout::fat16Volume(std::uint16_t totalSectors) {
    VolumeLayout layout;
    layout.sectorsPerCluster = 4;
    layout.rootEntries = 512;
    layout.totalSectors = totalSectors;
    layout.mediaDescriptor = 0xF8;
    layout.fat16 = true;
    return layout;
}

// Seven bits of years since 1980, four of month and five of day: 31 May 1994 is 14 << 9 | 5 << 5 |
// 31 = 0x1CBF. A year before 1980 has no representation.
std::uint16_t Timestamp::dosDate() const {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Five bits of seconds count in steps of two, so an odd second is rounded down: 12:30:45 is stored
// as 0x63D6 and reads back as 12:30:44.
std::uint16_t Timestamp::dosTime() const {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// The order matters: the sector helpers depend on sectorsPerFat_, so that is settled first, then
// the cluster limits, then the image. The alias refers to the member because the parameter has
// been moved from.
VolumeBuilder::VolumeBuilder(VolumeLayout layout) : layout_(std::move(layout)) {
    const VolumeLayout& l = layout_;
    if (!std::has_single_bit(l.bytesPerSector) || l.bytesPerSector < 128 || l.bytesPerSector > 16384)
        throw std::invalid_argument("bytes per sector must be a power of two from 128 to 16384");
    if (!std::has_single_bit(l.sectorsPerCluster))
        throw std::invalid_argument("sectors per cluster must be a power of two");
    if (l.reservedSectors == 0 || l.fatCount == 0 || l.rootEntries == 0)
        throw std::invalid_argument("a volume needs a boot sector, a FAT and a root directory");
    if (l.systemName.size() > 8 || l.volumeLabel.size() > 11)
        throw std::invalid_argument("system name or volume label too long");

    // Everything before the data area except the FATs, whose size is still unknown here;
    // firstDataSector() cannot be used yet.
    const unsigned fixedSectors = l.reservedSectors + rootDirSectors();
    sectorsPerFat_ = l.sectorsPerFat;
    if (sectorsPerFat_ == 0) {
        // The smallest FAT that holds an entry for every cluster the rest of the volume leaves.
        for (unsigned sectors = 1;; ++sectors) {
            // A larger FAT leaves fewer clusters to describe, so sizes are tried upwards. The 360K
            // layout with 512-byte sectors, one reserved sector and two FATs needs 357 entries, or
            // 536 bytes, at one sector, which is too much; at two sectors it needs 356 entries, or
            // 534 bytes, which fit in 1024. The loop ends because used grows on each pass until it
            // reaches the volume's size.
            const unsigned used = fixedSectors + l.fatCount * sectors;
            if (used >= l.totalSectors) throw std::invalid_argument("volume too small for its FAT");
            // The 2 stands for entries 0 and 1, which belong to no cluster but take up room in the
            // FAT.
            const unsigned entries = (l.totalSectors - used) / l.sectorsPerCluster + 2;
            // A FAT12 entry takes a byte and a half, rounded up for an odd count: 357 entries need
            // 536 bytes.
            const unsigned bytes = l.fat16 ? entries * 2 : (entries * 3 + 1) / 2;
            if (bytes <= sectors * l.bytesPerSector) {
                sectorsPerFat_ = static_cast<std::uint16_t>(sectors);
                break;
            }
        }
    }
    // At least one whole cluster must remain. The second test adds in 32 bits, since
    // firstDataSector() cuts its result to 16 and a large sectorsPerFat from the layout could wrap
    // round to a small number.
    if (std::uint32_t{firstDataSector()} + l.sectorsPerCluster > l.totalSectors ||
        fixedSectors + std::uint32_t{l.fatCount} * sectorsPerFat_ > 0xFFFF)
        throw std::invalid_argument("volume too small for a data area");

    // Clusters that can be allocated: those the FAT has entries for and whose numbers stay
    // below the reserved values.
    const std::uint32_t fatBytes = std::uint32_t{sectorsPerFat_} * l.bytesPerSector;
    // 1024 bytes of FAT12 hold 682 entries; a third of an entry left at the end is not counted.
    const std::uint32_t entriesInFat = l.fat16 ? fatBytes / 2 : fatBytes * 2 / 3;
    // The next number, 0xFF7 or 0xFFF7, marks a bad cluster, and those above it end a chain, so
    // neither can name a cluster.
    const std::uint32_t highestNumber = l.fat16 ? 0xFFF6 : 0xFF6;
    // The size of fat_ becomes the upper bound for allocation and for setFatEntry() and
    // fatEntry(). With the 360K figures above, 354 clusters give 356 entries, so 355 is the
    // highest cluster.
    const std::uint32_t entries =
        std::min({std::uint32_t{clusterCount()} + 2, entriesInFat, highestNumber + 1});
    fat_.assign(entries, 0);
    // Entry 0 repeats the media descriptor below set bits: 0xFD on FAT12 gives 0xFFD.
    fat_[0] = static_cast<std::uint16_t>((l.fat16 ? 0xFF00 : 0xF00) | l.mediaDescriptor);
    fat_[1] = endOfChain();
    held_.assign(entries, false);

    // The zeros matter beyond the boot record: freeEntryOffset() takes an entry whose first byte
    // is 0 as free.
    image_.assign(std::size_t{l.totalSectors} * l.bytesPerSector, 0);
    auto& b = image_;
    // A short jump over the parameter block: from offset 2, 0x3C bytes on, to the boot code at
    // 0x3E. The third byte is a nop.
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    putPadded(b, 3, l.systemName, 8);
    putWord(b, 0x0B, l.bytesPerSector);
    b[0x0D] = l.sectorsPerCluster;
    putWord(b, 0x0E, l.reservedSectors);
    b[0x10] = l.fatCount;
    putWord(b, 0x11, l.rootEntries);
    putWord(b, 0x13, l.totalSectors);
    b[0x15] = l.mediaDescriptor;
    putWord(b, 0x16, sectorsPerFat_);
    const auto [sectorsPerTrack, heads] = driveShape(l.totalSectors);
    putWord(b, 0x18, sectorsPerTrack);
    putWord(b, 0x1A, heads);
    putLong(b, 0x1C, 0);  // hidden sectors
    putLong(b, 0x20, 0);  // the 32-bit sector count, unused below 65536 sectors
    // The BIOS drive number: 0x80 for the first fixed disk, 0 for the first diskette.
    b[0x24] = l.mediaDescriptor == 0xF8 ? 0x80 : 0x00;
    b[0x26] = 0x29;  // extended boot signature: volume id, label and type follow
    putLong(b, 0x27, l.volumeId);
    putPadded(b, 0x2B, l.volumeLabel.empty() ? "NO NAME" : upper(l.volumeLabel), 11);
    putPadded(b, 0x36, l.fat16 ? "FAT16" : "FAT12", 8);
    // Boot code: a halt loop, and a notice for whoever looks at the sector.
    if (l.bytesPerSector >= 512) {
        b[0x3E] = 0xF4;  // hlt
        b[0x3F] = 0xEB;  // jmp back to the hlt
        // Three bytes back from 0x41, the address after the jump, is 0x3E, the hlt.
        b[0x40] = 0xFD;
        putPadded(b, 0x42, "Not a system disk.", 18);
        b[510] = 0x55;
        b[511] = 0xAA;
    }

    // An empty cluster list is what marks the root; it must be registered before the label can be
    // given an entry.
    directories_[""] = Directory{};
    if (!l.volumeLabel.empty()) {
        // The label bypasses entryName() because it fills all 11 characters as one text, without a
        // dot or an 8.3 split. Its entry has attribute 0x08, no cluster and no size.
        const std::string label = upper(l.volumeLabel);
        std::array<std::uint8_t, 11> name;
        name.fill(' ');
        std::copy(label.begin(), label.end(), name.begin());
        putEntry(freeEntryOffset(directories_[""]), name, 0x08, 0, 0);
    }
}

std::uint16_t VolumeBuilder::rootDirSectors() const {
    // Rounds up to whole sectors, so a partly used last sector still counts as root directory.
    return static_cast<std::uint16_t>((std::uint32_t{layout_.rootEntries} * entrySize + layout_.bytesPerSector - 1) /
                                      layout_.bytesPerSector);
}

std::uint16_t VolumeBuilder::firstRootSector() const {
    return static_cast<std::uint16_t>(layout_.reservedSectors + layout_.fatCount * sectorsPerFat_);
}

std::uint16_t VolumeBuilder::firstDataSector() const {
    return static_cast<std::uint16_t>(firstRootSector() + rootDirSectors());
}

std::uint16_t VolumeBuilder::clusterCount() const {
    // Sectors at the end that do not fill a cluster are left out. It relies on the constructor's
    // check that the data area starts inside the volume.
    return static_cast<std::uint16_t>((layout_.totalSectors - firstDataSector()) / layout_.sectorsPerCluster);
}

std::uint16_t VolumeBuilder::clusterToSector(std::uint16_t cluster) const {
    // Cluster 2 is the first in the data area. With data from sector 12 and two sectors per
    // cluster, cluster 10 starts at sector 28. Numbers below 2 must not be passed.
    return static_cast<std::uint16_t>((cluster - 2) * layout_.sectorsPerCluster + firstDataSector());
}

std::uint32_t VolumeBuilder::bytesPerCluster() const {
    return std::uint32_t{layout_.bytesPerSector} * layout_.sectorsPerCluster;
}

bool VolumeBuilder::clusterAvailable(std::uint16_t cluster) const {
    // The bound is tested before fat_ and held_ are indexed. A zero FAT entry alone is not enough,
    // since the clusters of erased files have one too.
    return cluster >= 2 && cluster < fat_.size() && fat_[cluster] == 0 && !held_[cluster];
}

// Takes the first run of consecutive clusters, from 2 upwards. If 4 is free, 5 held and 6 and 7
// free, a request for two drops 4 at 5 and returns 6 and 7. A count of 0 gives an empty list, even
// on a full volume. Nothing is reserved: the caller must mark the clusters before the next search.
std::vector<std::uint16_t> VolumeBuilder::findFreeRun(std::size_t count) const {
    std::vector<std::uint16_t> run;
    for (std::size_t c = 2; c < fat_.size() && run.size() < count; ++c) {
        if (clusterAvailable(static_cast<std::uint16_t>(c)))
            run.push_back(static_cast<std::uint16_t>(c));
        else
            run.clear();
    }
    if (run.size() < count) throw std::runtime_error("volume full: no run of free clusters long enough");
    return run;
}

std::size_t VolumeBuilder::clustersFor(std::size_t bytes) const {
    // Rounds up: with 1024-byte clusters, 1025 bytes need two and 0 bytes need none.
    return (bytes + bytesPerCluster() - 1) / bytesPerCluster();
}

void VolumeBuilder::checkClusters(const std::vector<std::uint16_t>& clusters, std::size_t bytes) const {
    if (clusters.size() != clustersFor(bytes))
        throw std::invalid_argument("cluster list does not match the data's size");
    // A copy is sorted, because the order of the caller's list is the order of the file's data and
    // need not be ascending. A repeated cluster would overwrite its own data and spoil the chain.
    std::vector<std::uint16_t> sorted = clusters;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        throw std::invalid_argument("cluster listed twice");
    for (std::uint16_t c : clusters)
        if (!clusterAvailable(c)) throw std::invalid_argument("cluster " + std::to_string(c) + " is not free");
}

void VolumeBuilder::writeData(const std::vector<std::uint16_t>& clusters, const std::vector<std::uint8_t>& data) {
    const std::size_t clusterBytes = bytesPerCluster();
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        const std::size_t from = i * clusterBytes;
        // The last cluster may be filled in part: 1500 bytes go out as 1024 and 476. The
        // subtraction cannot fall below zero as long as checkClusters() has matched the list to
        // the size.
        const std::size_t length = std::min(clusterBytes, data.size() - from);
        const std::size_t to = std::size_t{clusterToSector(clusters[i])} * layout_.bytesPerSector;
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), length,
                    image_.begin() + static_cast<std::ptrdiff_t>(to));
    }
}

void VolumeBuilder::linkChain(const std::vector<std::uint16_t>& clusters) {
    // The list 5, 9, 7 gives entry 5 the value 9, entry 9 the value 7 and entry 7 the end mark. An
    // empty list changes nothing.
    for (std::size_t i = 0; i < clusters.size(); ++i)
        fat_[clusters[i]] = i + 1 < clusters.size() ? clusters[i + 1] : endOfChain();
}

VolumeBuilder::Directory& VolumeBuilder::directoryAt(const std::string& path) {
    auto found = directories_.find(normalisedPath(path));
    if (found == directories_.end()) throw std::invalid_argument("no such directory: " + path);
    return found->second;
}

// Finds room but does not claim it: until putEntry() writes a name there, another call returns the
// same offset. Erased entries start with 0xE5, not 0, so they are passed over and stay in the
// image.
std::size_t VolumeBuilder::freeEntryOffset(Directory& directory) {
    if (directory.clusters.empty()) {
        const std::size_t root = std::size_t{firstRootSector()} * layout_.bytesPerSector;
        for (std::size_t i = 0; i < layout_.rootEntries; ++i)
            if (image_[root + i * entrySize] == 0) return root + i * entrySize;
        // The root lies in a fixed area before the clusters, so unlike a sub-directory it cannot
        // grow.
        throw std::runtime_error("root directory full");
    }
    for (std::uint16_t cluster : directory.clusters) {
        const std::size_t start = std::size_t{clusterToSector(cluster)} * layout_.bytesPerSector;
        for (std::size_t at = start; at < start + bytesPerCluster(); at += entrySize)
            if (image_[at] == 0) return at;
    }
    // A full sub-directory grows by one cluster, wherever one is free.
    const std::uint16_t added = findFreeRun(1).front();
    // The old last cluster now points to the new one, which gets the end mark and so is no longer
    // available to findFreeRun().
    fat_[directory.clusters.back()] = added;
    fat_[added] = endOfChain();
    directory.clusters.push_back(added);
    return std::size_t{clusterToSector(added)} * layout_.bytesPerSector;
}

void VolumeBuilder::putEntry(std::size_t offset, const std::array<std::uint8_t, 11>& name, std::uint8_t attributes,
                             std::uint16_t firstCluster, std::uint32_t size) {
    // Clears the whole entry first, so the bytes not set below are 0. The time and date are those
    // of timestamp_ at this moment.
    std::fill_n(image_.begin() + static_cast<std::ptrdiff_t>(offset), entrySize, 0);
    std::copy(name.begin(), name.end(), image_.begin() + static_cast<std::ptrdiff_t>(offset));
    image_[offset + 11] = attributes;
    putWord(image_, offset + 22, timestamp_.dosTime());
    putWord(image_, offset + 24, timestamp_.dosDate());
    putWord(image_, offset + 26, firstCluster);
    putLong(image_, offset + 28, size);
}

std::uint16_t VolumeBuilder::addEntry(const std::string& path, const std::string& name, std::uint8_t attributes,
                                      std::uint16_t firstCluster, std::uint32_t size, bool erased) {
    auto entry = entryName(name);
    // The erase mark replaces the first character of the name; the rest of the entry is written as
    // for a live file.
    if (erased) entry[0] = 0xE5;
    // This may add a cluster to the directory, so callers mark the clusters of their own data
    // before coming here.
    putEntry(freeEntryOffset(directoryAt(path)), entry, attributes, firstCluster, size);
    return firstCluster;
}

std::uint16_t VolumeBuilder::addFile(const std::string& path, const std::string& name,
                                     const std::vector<std::uint8_t>& data, std::uint8_t attributes) {
    // Called for its exceptions, as is directoryAt(): a bad name or path is reported before the
    // search for clusters can fail with "volume full".
    entryName(name);
    directoryAt(path);
    return addFileInClusters(path, name, data, findFreeRun(clustersFor(data.size())), attributes);
}

std::uint16_t VolumeBuilder::addTextFile(const std::string& path, const std::string& name, const std::string& text,
                                         std::uint8_t attributes) {
    return addFile(path, name, bytesOf(text), attributes);
}

std::uint16_t VolumeBuilder::addFileInClusters(const std::string& path, const std::string& name,
                                               const std::vector<std::uint8_t>& data,
                                               const std::vector<std::uint16_t>& clusters, std::uint8_t attributes) {
    entryName(name);
    directoryAt(path);
    // Checked before the first byte is written, so a refused list leaves image_ and fat_ as they
    // were.
    checkClusters(clusters, data.size());
    writeData(clusters, data);
    linkChain(clusters);
    // An empty file owns no cluster, and its entry stores 0 as the first one.
    const std::uint16_t first = clusters.empty() ? 0 : clusters.front();
    return addEntry(path, name, attributes, first, static_cast<std::uint32_t>(data.size()), false);
}

std::uint16_t VolumeBuilder::addDirectory(const std::string& path, const std::string& name, std::uint8_t attributes) {
    entryName(name);
    const std::string parentPath = normalisedPath(path);
    const Directory& parent = directoryAt(parentPath);
    // Joins normalised parts, so "games" and "saves" give the key "GAMES\SAVES", however the
    // caller wrote them.
    const std::string fullPath = parentPath.empty() ? upper(name) : parentPath + "\\" + upper(name);
    if (directories_.count(fullPath) != 0) throw std::invalid_argument("directory exists: " + fullPath);
    // The ".." entry holds 0 when the parent is the root, which has no cluster of its own.
    const std::uint16_t parentCluster = parent.clusters.empty() ? 0 : parent.clusters.front();

    const std::uint16_t cluster = findFreeRun(1).front();
    // Marked as used before addEntry(), since a full parent directory looks for a free cluster
    // there and would otherwise be given this one.
    fat_[cluster] = endOfChain();
    const std::size_t start = std::size_t{clusterToSector(cluster)} * layout_.bytesPerSector;
    putEntry(start, entryName("."), 0x10, cluster, 0);
    putEntry(start + entrySize, entryName(".."), 0x10, parentCluster, 0);
    directories_[fullPath] = Directory{{cluster}};
    // A directory's entry gives its size as 0; its extent follows from the cluster chain.
    return addEntry(parentPath, name, attributes, cluster, 0, false);
}

std::uint16_t VolumeBuilder::addErasedFile(const std::string& path, const std::string& name,
                                           const std::vector<std::uint8_t>& data, std::uint8_t attributes) {
    entryName(name);
    directoryAt(path);
    return addErasedFileInClusters(path, name, data, findFreeRun(clustersFor(data.size())), attributes);
}

std::uint16_t VolumeBuilder::addErasedTextFile(const std::string& path, const std::string& name,
                                               const std::string& text, std::uint8_t attributes) {
    return addErasedFile(path, name, bytesOf(text), attributes);
}

std::uint16_t VolumeBuilder::addErasedFileInClusters(const std::string& path, const std::string& name,
                                                     const std::vector<std::uint8_t>& data,
                                                     const std::vector<std::uint16_t>& clusters,
                                                     std::uint8_t attributes) {
    entryName(name);
    directoryAt(path);
    checkClusters(clusters, data.size());
    writeData(clusters, data);
    // The FAT entries stay 0, as after a deletion, while the data and the first cluster in the
    // entry remain. The clusters must be held before addEntry(), or a growing directory could take
    // them and overwrite the data.
    for (std::uint16_t c : clusters) held_[c] = true;
    const std::uint16_t first = clusters.empty() ? 0 : clusters.front();
    return addEntry(path, name, attributes, first, static_cast<std::uint32_t>(data.size()), true);
}

// Writes the raw value without regard to chains. A value other than 0 also takes the cluster out
// of allocation. On FAT12 the upper four bits are dropped, so 0xFFF7 becomes 0xFF7.
void VolumeBuilder::setFatEntry(std::uint16_t cluster, std::uint16_t value) {
    if (cluster >= fat_.size()) throw std::out_of_range("cluster beyond the FAT");
    fat_[cluster] = layout_.fat16 ? value : static_cast<std::uint16_t>(value & 0x0FFF);
}

std::uint16_t VolumeBuilder::fatEntry(std::uint16_t cluster) const {
    if (cluster >= fat_.size()) throw std::out_of_range("cluster beyond the FAT");
    return fat_[cluster];
}

// Works on copies, so more can be added afterwards and a new image taken.
std::vector<std::uint8_t> VolumeBuilder::image() const {
    std::vector<std::uint8_t> fat(std::size_t{sectorsPerFat_} * layout_.bytesPerSector, 0);
    for (std::size_t c = 0; c < fat_.size(); ++c) {
        const std::uint16_t v = fat_[c];
        if (layout_.fat16) {
            putWord(fat, 2 * c, v);
        } else if (const std::size_t at = c * 3 / 2; c % 2 == 0) {
            fat[at] = static_cast<std::uint8_t>(v & 0xFF);
            fat[at + 1] = static_cast<std::uint8_t>((fat[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
        } else {
            fat[at] = static_cast<std::uint8_t>((fat[at] & 0x0F) | ((v << 4) & 0xF0));
            fat[at + 1] = static_cast<std::uint8_t>(v >> 4);
        }
    }
    std::vector<std::uint8_t> result = image_;
    for (std::size_t copy = 0; copy < layout_.fatCount; ++copy) {
        // The copies lie one after another behind the reserved sectors, each sectorsPerFat_ long,
        // and receive the same bytes.
        const std::size_t to = (layout_.reservedSectors + copy * sectorsPerFat_) * std::size_t{layout_.bytesPerSector};
        std::copy(fat.begin(), fat.end(), result.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return result;
}

}  // namespace korve::host
