/*
 * Builds a node whose id is copied from text, with null giving an empty id.
 */
#include "lib/request/KRANode.h"

KRANode::KRANode(const char* id) : m_id(id ? id : "")
{}
