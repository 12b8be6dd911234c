// Dictionary numbers of the vocabulary elements, so the vocabulary cursor and
// its readers walk the message without a name lookup per step.
#pragma once

enum KRAVocabularyID {
    KRA_VOC_TYPE = 1007,
    KRA_VOC_ID = 1010,
    KRA_VOC_PARAMETER = 1017,
    KRA_VOC_SYSTEM = 1044,
    KRA_VOC_CATEGORY = 1264,
    KRA_VOC_LONG = 1302,
    KRA_VOC_COMPLEX = 1304,
    KRA_VOC_DATA = 1307,
};
