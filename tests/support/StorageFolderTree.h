#pragma once

// A host folder tree for the disc and file tests, with what real game folders hold and what a
// careless or hostile one may: names in mixed case, nested folders, a 5,000-byte file spanning three
// sectors, numbered names, an empty file, a folder nobody may read, and links that point out of
// the tree. The roots of the process's host paths point into it while it lives.

#include "nxrRuntime/common/HostPathSet.h"
#include "tests/support/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace nxr::test {

class StorageFolderTree {
public:
    StorageFolderTree() {
        disc_ = temp_.makeFolder("disc");
        outside_ = temp_.makeFolder("outside");
        temp_.write("outside/SECRET.TXT", "secret");
        temp_.write("disc/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_990.17;1\n");
        temp_.write("disc/Data/Sub01/File001.BIN", std::string(5000, 'A'));
        temp_.write("disc/Data/READme.txt", "hello");
        temp_.write("disc/Data/EMPTY.DAT", "");
        temp_.write("disc/Movie/Intro/Open.pss", "PSS0");
        temp_.write("disc/LOCKED/hidden.bin", "x");
        ::chmod((disc_ / "LOCKED").c_str(), 0);
        std::filesystem::create_directory_symlink(outside_, disc_ / "Data" / "OutLink");
        std::filesystem::create_symlink(outside_ / "SECRET.TXT", disc_ / "Data" / "secret.lnk");
        HostPathSet paths;
        paths.elfPath = disc_ / "SLUS_990.17";
        paths.elfDirectory = disc_;
        paths.host0Root = disc_;
        paths.cdrom0Root = disc_;
        paths.mc0Root = disc_ / "mc0";
        previous_ = hostPathSet();
        setHostPathSet(paths);
    }
    ~StorageFolderTree() {
        ::chmod((disc_ / "LOCKED").c_str(), 0700);
        setHostPathSet(previous_);
    }
    StorageFolderTree(const StorageFolderTree&) = delete;
    StorageFolderTree& operator=(const StorageFolderTree&) = delete;

    const std::filesystem::path& disc() const { return disc_; }
    const std::filesystem::path& outside() const { return outside_; }
    const TempFolder& temp() const { return temp_; }
    // Permission bits bind nobody when the tests run as root.
    static bool permissionsBind() { return ::geteuid() != 0; }

private:
    TempFolder temp_;
    std::filesystem::path disc_;
    std::filesystem::path outside_;
    HostPathSet previous_;
};

} // namespace nxr::test
