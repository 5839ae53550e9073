#pragma once

// The steps of config::Setup, exposed for tests.

#include <string>
#include <string_view>

#include "config/ini.h"
#include "config/settings.h"

namespace config {

// Fills one record from one section of `cfg`: every field whose key (the
// field's name, matched with its case) is present is converted by the
// field's type; absent keys and values that do not convert leave the field.
void mapTo(const ini::File& cfg, std::string_view section, App& r);
void mapTo(const ini::File& cfg, std::string_view section, Server& r);
void mapTo(const ini::File& cfg, std::string_view section, Database& r);
void mapTo(const ini::File& cfg, std::string_view section, Comm& r);

// The four records Setup fills.
struct Settings {
  App& app;
  Server& server;
  Database& database;
  Comm& comm;
};

// Setup after loading: clears the three database switches, maps the sections
// app, server, database and comm, then post-processes (ImageMaxSize << 20,
// ReadTimeout and WriteTimeout times one second, CrtPath and KeyPath with
// `program_dir` in front).
void ApplySettings(const ini::File& cfg, const std::string& program_dir, Settings& s);

}  // namespace config
