#pragma once

// Set declarations, native set storage, factories and handles.

#include <zkt/sets/factories.hpp>
#include <zkt/sets/handle.hpp>
#include <zkt/sets/metadata.hpp>
#include <zkt/sets/representation.hpp>
#include <zkt/sets/storage.hpp>
