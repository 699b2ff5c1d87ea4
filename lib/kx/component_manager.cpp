/*
 * Scans a directory for component descriptions, answers searches over them and creates components
 * from them. Loading builds new lists first and then swaps them in under the mutex, which also
 * guards searches and the error list. loadComponent() asks the factory registry for an instance
 * and counts it, and unloadComponent() takes it off that count again.
 */
#include "kx/component_manager.h"

#include "description_reader.h"
#include "utf8_path.h"

#include "kx/component_factory.h"
#include "kx/sys_conf.h"

#include "mxcore/report.h"

#include <boost/filesystem.hpp>

#include <algorithm>

namespace {
const char* const source_path = "lib/kx/component_manager";
}

namespace KX::CM {

RComponentManager* RComponentManager::getDefault()
{
    static RComponentManager manager;
    return &manager;
}

int RComponentManager::loadComponentInformation()
{
    return loadComponentInformation(sys_conf::instance().get_value("common.component-path", ""));
}

int RComponentManager::loadComponentInformation(const CString& directory)
{
    std::vector<RPtr<RComponentInfo>> infos;
    std::vector<CString> errors;
    std::vector<std::string> folders;
    boost::system::error_code ec;
    // With an error_code the iterator does not throw for an unreadable directory; the loop is then
    // skipped and the failure recorded below.
    boost::filesystem::directory_iterator it(path_from_utf8(directory), ec);
    for (boost::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        boost::system::error_code kind_error;
        if (boost::filesystem::is_directory(it->path(), kind_error))
            folders.push_back(path_to_utf8(it->path()));
    }
    if (ec)
        errors.push_back("component directory '" + directory + "' cannot be listed: " + ec.message());
    // Directory order is unspecified, so sorting keeps the order of infos_, and thus of search
    // results, the same from run to run.
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders)
        if (RPtr<RComponentInfo> info = read_component_folder(directory, folder, errors))
            infos.push_back(info);
    for (const auto& error : errors)
        mxcore::report(source_path, __LINE__, "kx", 2, mxcore::severity_error, "%s", error.c_str());
    // The files are read before the lock is taken, so searches wait only for the swap. A bad
    // description costs only its own entry: with ten component folders and one of them faulty,
    // nine are stored and 1 is returned.
    std::lock_guard lock(mutex_);
    infos_ = std::move(infos);
    errors_ = errors;
    return static_cast<int>(errors.size());
}

std::vector<CString> RComponentManager::getLoadErrors() const
{
    std::lock_guard lock(mutex_);
    return errors_;
}

void RComponentManager::findComponents(const RComponentInfoMatch& match, std::vector<RPtr<RComponentInfo>>& found) const
{
    std::lock_guard lock(mutex_);
    // Matches are appended, so entries the caller already has in found stay there.
    for (const auto& info : infos_)
        if (match.matches(*info))
            found.push_back(info);
}

std::vector<RPtr<RComponentInfo>> RComponentManager::getComponents() const
{
    std::lock_guard lock(mutex_);
    return infos_;
}

RPtr<RComponent> RComponentManager::loadComponent(const RPtr<RComponentInfo>& info, uint32_t, uint32_t)
{
    if (!info)
        return nullptr;
    RPtr<RComponent> component = createComponent(info->getImplementation(), info);
    if (!component) {
        const CString error = "component '" + info->getName() + "': the implementation '" +
                              info->getImplementation() + "' is not compiled in";
        mxcore::report(source_path, __LINE__, "kx", 2, mxcore::severity_error, "%s", error.c_str());
        // Taken only after createComponent() has returned, so a factory may call back into this
        // manager.
        std::lock_guard lock(mutex_);
        errors_.push_back(error);
        return nullptr;
    }
    ++loaded_;
    return component;
}

void RComponentManager::unloadComponent(const RPtr<RComponent>& component)
{
    if (component)
        --loaded_;
}

} // namespace KX::CM
