// The protocol dictionary: the fixed number of every namespace name and every
// element name of the protocol, in both directions, built when the library loads.
#pragma once

#include "common/Compiler.h"

#include "common/HashMap.h"

#include <string>

using DictionaryTextMap = HashMap<std::string, int>; // name -> number
using DictionaryIDMap = HashMap<int, std::string>;   // number -> name

// Numbering plan: 1..200 packet header attributes, 201..998 namespaces,
// 1001 and above elements, 0 for an element without a dictionary name.
constexpr int kLastAttributeNumber = 200;
constexpr int kFirstNamespaceNumber = 201;
constexpr int kLastNamespaceNumber = 998;
constexpr int kFirstElementNumber = 1001;

constexpr int kNamespaceNameCount = 60;
constexpr int kElementNameCount = 854;

// The four tables, complete before any other static object of the library is
// built and destroyed after all of them; read-only in between, so any thread
// may look them up without a lock. Look up with find (or the const
// operator[], which yields the empty text or 0 for a missing key).
extern KRA_EXPORT DictionaryTextMap& TextNSIDMap;
extern KRA_EXPORT DictionaryIDMap& NSIDTextMap;
extern KRA_EXPORT DictionaryTextMap& TextIDMap;
extern KRA_EXPORT DictionaryIDMap& IDTextMap;

// The rows the tables are built from, in ascending number; the two arrays of
// one kind hold the same pairs in the same order.
extern KRA_EXPORT DictionaryTextMap::MapElem (&Map_TextNSIDMap_Array)[kNamespaceNameCount];
extern KRA_EXPORT DictionaryIDMap::MapElem (&Map_NSIDTextMap_Array)[kNamespaceNameCount];
extern KRA_EXPORT DictionaryTextMap::MapElem (&Map_TextIDMap_Array)[kElementNameCount];
extern KRA_EXPORT DictionaryIDMap::MapElem (&Map_IDTextMap_Array)[kElementNameCount];
