// What a replaced file is besides its bytes, taken by the temporary renamed over it. libacl copies the
// mode and access list and libattr the extended attributes, as copying tools do; each copy is then
// read back and compared, since both libraries pass over what a disk quietly drops.
#include "platform/file_identity.h"

#include "platform/file_replace.h"

#include <acl/libacl.h>
#include <algorithm>
#include <attr/libattr.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace zn::replace {

namespace {

struct AclFree
{
    void operator()(void *acl) const { acl_free(acl); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

// The disk keeps no access lists or no extended attributes at all.
bool NotKept(int error)
{
    return error == ENOTSUP || error == ENOSYS;
}

// The access list with every right but the owner's cut: the mask and the others' entry empty, so that
// no named user or group, nor the file's group, may use the file; the owner reads and writes.
Acl Private(acl_t acl)
{
    Acl cut(acl_dup(acl));
    if (!cut)
        return cut;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(cut.get(), which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0)
            return nullptr;
        if (tag != ACL_USER_OBJ && tag != ACL_MASK && tag != ACL_OTHER)
            continue;
        acl_clear_perms(perms);
        if (tag == ACL_USER_OBJ &&
            (acl_add_perm(perms, ACL_READ) != 0 || acl_add_perm(perms, ACL_WRITE) != 0))
            return nullptr;
        if (acl_set_permset(entry, perms) != 0)
            return nullptr;
    }
    return cut;
}

// The temporary shows it can hold the old file's access list: it takes the list with its mask cut
// (named users and groups listed, none of them with a right) and reads it back.
bool CanTakeAccessList(int fd, int oldFd)
{
    const Acl acl(acl_get_fd(oldFd));
    if (!acl)
        return NotKept(errno);
    const int extended = acl_equiv_mode(acl.get(), nullptr);
    if (extended <= 0)
        return extended == 0; // the mode says it all, and fchmod gives it
    const Acl cut = Private(acl.get());
    if (!cut || acl_set_fd(fd, cut.get()) != 0)
        return false;
    const Acl held(acl_get_fd(fd));
    return held && acl_cmp(held.get(), cut.get()) == 0;
}

bool ListAttributes(int fd, std::vector<std::string> *names)
{
    std::vector<char> list;
    for (;;) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0)
            return false;
        list.resize(static_cast<size_t>(size));
        const ssize_t n = size ? flistxattr(fd, list.data(), list.size()) : 0;
        if (n >= 0) {
            list.resize(static_cast<size_t>(n));
            break;
        }
        if (errno != ERANGE) // ERANGE: it grew meanwhile
            return false;
    }
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::find(list.begin() + static_cast<long>(at), list.end(), '\0') - list.begin();
        if (end > at)
            names->emplace_back(list.data() + at, end - at);
        at = end + 1;
    }
    return true;
}

bool ReadAttribute(int fd, const std::string &name, std::string *value)
{
    for (;;) {
        const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value->resize(static_cast<size_t>(size));
        const ssize_t n = size ? fgetxattr(fd, name.c_str(), value->data(), value->size()) : 0;
        if (n >= 0) {
            value->resize(static_cast<size_t>(n));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

// An attribute copied as it is: not one the system keeps for itself or one that carries rights
// (system.*, and those the system's attribute list marks "skip" or "permissions"). The POSIX access
// list goes its own way, at the end; an access list of another kind cannot be cut while the
// temporary is written.
int Copied(const char *name, struct error_context *)
{
    return std::strncmp(name, "system.", 7) != 0 && attr_copy_action(name, nullptr) == 0;
}

// The temporary takes the old file's extended attributes, each read back and compared: false where
// one is missing or different (a namespace the process may not set, a value the disk refuses). Those
// an unprivileged process cannot list (trusted.*) it cannot see, and they are not the user's.
bool TakeAttributes(int fd, const std::string &tempPath, int oldFd, const std::string &oldPath)
{
    (void)attr_copy_fd(oldPath.c_str(), oldFd, tempPath.c_str(), fd, Copied, nullptr);
    std::vector<std::string> names;
    if (!ListAttributes(oldFd, &names))
        return NotKept(errno);
    for (const std::string &name : names) {
        if (name == "system.posix_acl_access" || attr_copy_action(name.c_str(), nullptr) == ATTR_ACTION_SKIP)
            continue;
        std::string was, is;
        if (!Copied(name.c_str(), nullptr) || !ReadAttribute(oldFd, name, &was) ||
            !ReadAttribute(fd, name, &is) || is != was)
            return false;
    }
    return true;
}

// The two files have the same mode and the same access list.
bool SameAccess(int fd, int oldFd)
{
    struct stat a
    {
    }, b{};
    if (fstat(fd, &a) != 0 || fstat(oldFd, &b) != 0 || (a.st_mode & 07777) != (b.st_mode & 07777))
        return false;
    const Acl x(acl_get_fd(fd));
    const int xError = errno;
    const Acl y(acl_get_fd(oldFd));
    if (!x || !y)
        return !x && !y && NotKept(xError) && NotKept(errno);
    return acl_cmp(x.get(), y.get()) == 0;
}

} // namespace

bool MayTakeOwner(const struct stat &old)
{
    if (geteuid() == 0)
        return true;
    if (old.st_uid != geteuid())
        return false;
    if (old.st_gid == getegid())
        return true;
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    if (!groups.empty() && getgroups(static_cast<int>(groups.size()), groups.data()) < 0)
        return false;
    return std::find(groups.begin(), groups.end(), old.st_gid) != groups.end();
}

bool TakeIdentityPrivately(int fd, const std::string &tempPath, int oldFd, const std::string &oldPath)
{
    struct stat old
    {
    };
    if (fstat(oldFd, &old) != 0)
        return false;
    // The owner and group first (a change of owner clears the set-ID bits), then the set-ID and sticky
    // bits tried with nobody else's rights, then private again: a write by the user clears set-ID bits,
    // and the temporary takes its mode only when whole.
    const mode_t special = old.st_mode & 07000;
    struct stat now
    {
    };
    if (fchown(fd, old.st_uid, old.st_gid) != 0 || fchmod(fd, special | S_IRUSR | S_IWUSR) != 0 ||
        fstat(fd, &now) != 0 || now.st_uid != old.st_uid || now.st_gid != old.st_gid ||
        (now.st_mode & 07777) != (special | S_IRUSR | S_IWUSR) || fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return false;
    return CanTakeAccessList(fd, oldFd) && TakeAttributes(fd, tempPath, oldFd, oldPath);
}

bool TakeAccess(int fd, const std::string &tempPath, int oldFd, const std::string &oldPath)
{
    // The access list sets the permission bits from its entries; the set-ID and sticky bits follow.
    struct stat old
    {
    };
    errno = 0;
    if (fstat(oldFd, &old) != 0 || perm_copy_fd(oldPath.c_str(), oldFd, tempPath.c_str(), fd, nullptr) != 0 ||
        fchmod(fd, old.st_mode & 07777) != 0) {
        if (!errno)
            errno = EIO;
        return false;
    }
    if (!SameAccess(fd, oldFd)) {
        errno = EAGAIN; // the old file's rights changed meanwhile
        return false;
    }
    return true;
}

bool TakeNewFileAccess(int fd, const std::string &dir)
{
    Acl inherited(acl_get_file(dir.empty() ? "." : dir.c_str(), ACL_TYPE_DEFAULT));
    if (!inherited && !NotKept(errno))
        return false;
    if (!inherited || acl_entries(inherited.get()) <= 0)
        return fchmod(fd, NewFileMode()) == 0;
    // As open() with 0666 under a default list (the umask then has no say): the owner's entry, the
    // mask (the group's entry where there is none) and the others' entry lose execute; named users
    // and groups keep theirs, within the mask.
    bool masked = false;
    acl_entry_t entry;
    acl_tag_t tag;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(inherited.get(), which, &entry) == 1;
         which = ACL_NEXT_ENTRY)
        masked = masked || (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK);
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(inherited.get(), which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_permset_t perms;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0)
            return false;
        if ((tag == ACL_USER_OBJ || tag == ACL_MASK || tag == ACL_OTHER ||
             (tag == ACL_GROUP_OBJ && !masked)) &&
            (acl_delete_perm(perms, ACL_EXECUTE) != 0 || acl_set_permset(entry, perms) != 0))
            return false;
    }
    errno = 0;
    if (acl_set_fd(fd, inherited.get()) != 0)
        return false;
    const Acl held(acl_get_fd(fd));
    if (!held || acl_cmp(held.get(), inherited.get()) != 0) {
        errno = EIO;
        return false;
    }
    return true;
}

} // namespace zn::replace
