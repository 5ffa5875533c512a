/*
 * A process-wide registry of backend types and a cache of the backends created from them, keyed by
 * the descriptor's string form. Backend libraries register a creator per type name. createBackend
 * turns an alias, through the device map file set with setDMapFilePath, or a descriptor text into
 * a descriptor, and create then hands back a backend still held elsewhere or builds a new one. One
 * mutex guards the types, the cache, the creation flag and the map path. Once
 * setCreationAllowed(false) is called, only backends already alive can be obtained.
 */
#include "Corvane/BackendFactory.h"

#include "Corvane/Exception.h"

#include <string_view>

namespace Corvane {

  BackendFactory& BackendFactory::getInstance() {
    // A function-local static, so it is built once on first use even when several threads call at
    // the same time.
    static BackendFactory instance;
    return instance;
  }

  void BackendFactory::registerBackendType(const std::string& type, Creator creator,
      std::vector<std::string> requiredParameters, const std::string& version) {
    // The version strings must match exactly; a backend built against any other version is refused
    // before it touches the registry.
    if(version != std::string_view(deviceAccessVersion)) {
      throw Corvane::logic_error("backend type \"" + type + "\" was built against device access " + version +
          " but this program runs device access " + deviceAccessVersion);
    }
    std::lock_guard lock(_mutex);
    // A type name can be registered only once; a second registration throws instead of replacing
    // the first creator.
    if(_types.contains(type)) throw Corvane::logic_error("backend type \"" + type + "\" is registered twice");
    _types.emplace(type, Registration{std::move(creator), std::move(requiredParameters)});
  }

  bool BackendFactory::isRegistered(const std::string& type) const {
    std::lock_guard lock(_mutex);
    return _types.contains(type);
  }

  std::vector<std::string> BackendFactory::registeredTypes() const {
    std::lock_guard lock(_mutex);
    std::vector<std::string> types;
    for(const auto& entry : _types) types.push_back(entry.first);
    return types;
  }

  // Text that is already a descriptor is parsed directly. An alias is looked up in the device map
  // file, which is read again on every call.
  DeviceDescriptor BackendFactory::resolve(const std::string& aliasOrDescriptor) const {
    if(DeviceDescriptor::isDescriptor(aliasOrDescriptor)) return DeviceDescriptor::parse(aliasOrDescriptor);
    auto dmapPath = getDMapFilePath();
    if(dmapPath.empty()) {
      throw Corvane::logic_error("cannot resolve device alias \"" + aliasOrDescriptor + "\": no device map file set");
    }
    return DMapFile::load(dmapPath).getEntry(aliasOrDescriptor).descriptor;
  }

  std::shared_ptr<DeviceBackend> BackendFactory::createBackend(const std::string& aliasOrDescriptor) {
    // The context string prefixes every error from create, so a failure names the alias's file
    // location or the descriptor as the caller gave it.
    if(DeviceDescriptor::isDescriptor(aliasOrDescriptor)) {
      return create(DeviceDescriptor::parse(aliasOrDescriptor), "device " + aliasOrDescriptor);
    }
    auto dmapPath = getDMapFilePath();
    if(dmapPath.empty()) {
      throw Corvane::logic_error("cannot open device alias \"" + aliasOrDescriptor + "\": no device map file set");
    }
    auto dmap = DMapFile::load(dmapPath);
    const auto& entry = dmap.getEntry(aliasOrDescriptor);
    return create(entry.descriptor, entry.location() + ": device \"" + aliasOrDescriptor + "\"");
  }

  std::shared_ptr<DeviceBackend> BackendFactory::createBackend(const DeviceDescriptor& descriptor) {
    return create(descriptor, "device " + descriptor.str());
  }

  std::shared_ptr<DeviceBackend> BackendFactory::findBackend(const std::string& aliasOrDescriptor) const {
    // resolve runs before the lock is taken because it calls getDMapFilePath, which locks the same
    // mutex. The key is built the same way create stores it.
    auto key = resolve(aliasOrDescriptor).str();
    std::lock_guard lock(_mutex);
    auto found = _backends.find(key);
    // The cache holds weak pointers, so this is null once every holder of the backend has released
    // it.
    return found == _backends.end() ? nullptr : found->second.lock();
  }

  std::shared_ptr<DeviceBackend> BackendFactory::create(
      const DeviceDescriptor& descriptor, const std::string& context) {
    auto key = descriptor.str();
    std::lock_guard lock(_mutex);
    // A live backend is returned even when creation is no longer allowed, so opening a device that
    // is already in use still works after the application is built.
    if(auto found = _backends.find(key); found != _backends.end()) {
      if(auto existing = found->second.lock()) return existing;
    }
    if(!_creationAllowed) {
      throw Corvane::logic_error(context + ": no device module uses this device, and new devices cannot be "
          "created once the application is built");
    }
    auto type = _types.find(descriptor.type);
    if(type == _types.end()) {
      std::string known;
      for(const auto& entry : _types) known += (known.empty() ? "" : ", ") + entry.first;
      throw Corvane::logic_error(context + ": unknown backend type \"" + descriptor.type + "\" (known: " + known + ")");
    }
    for(const auto& parameter : type->second.requiredParameters) {
      // A required parameter with an empty value counts as missing.
      if(descriptor.parameter(parameter).empty()) {
        throw Corvane::logic_error(context + ": backend type \"" + descriptor.type + "\" needs the parameter \"" +
            parameter + "\"");
      }
    }
    std::shared_ptr<DeviceBackend> backend;
    // Corvane::runtime_error is caught first so it keeps its kind with the context added. Any
    // other std::exception from a creator is reported as a logic_error.
    try {
      backend = type->second.creator(descriptor.address, descriptor.parameters);
    }
    catch(const Corvane::runtime_error& e) {
      throw Corvane::runtime_error(context + ": " + e.what());
    }
    catch(const std::exception& e) {
      throw Corvane::logic_error(context + ": " + e.what());
    }
    if(!backend) throw Corvane::logic_error(context + ": backend type \"" + descriptor.type + "\" created nothing");
    // forget backends nobody holds any more, then remember this one
    std::erase_if(_backends, [](const auto& entry) { return entry.second.expired(); });
    _backends[key] = backend;
    return backend;
  }

  void BackendFactory::setCreationAllowed(bool allowed) {
    std::lock_guard lock(_mutex);
    _creationAllowed = allowed;
  }

  void BackendFactory::setDMapFilePath(const std::string& path) {
    std::lock_guard lock(_mutex);
    _dmapFilePath = path;
  }

  std::string BackendFactory::getDMapFilePath() const {
    std::lock_guard lock(_mutex);
    return _dmapFilePath;
  }

} // namespace Corvane
