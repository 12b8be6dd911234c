// Finding the payload section of received text: where the shortcut is taken,
// and every shape of text for which only a full parse is exact.
#include "xml/internal/XMLDataSection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct SectionCase {
    const char* text;
    const char* cut; // the section expected, or null when the text must be parsed whole
};

const SectionCase kCases[] = {
    {"<packet id=\"1\"><target>vem</target></packet>", nullptr},
    {"<packet><data><x/></data></packet>", "<data><x/></data>"},
    {"<?xml version=\"1.0\"?>\n<packet><data>1</data><origin>o</origin></packet>",
     "<data>1</data>"},
    {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><packet><data/><data>2</data></packet>",
     "<data>2</data>"},
    // nested elements named data: cut at the matching end tag
    {"<packet><data><data>x</data><y/></data><origin>o</origin></packet>",
     "<data><data>x</data><y/></data>"},
    // other tags that end in "data", attributes holding '>' and "/>"
    {"<packet><data><metadata a=\"/>\">1</metadata><x:data>2</x:data></data></packet>",
     "<data><metadata a=\"/>\">1</metadata><x:data>2</x:data></data>"},
    // an end tag with a blank and a start tag with attributes count as tags
    {"<packet><data><data a=\"1\">x</data ></data><target>t</target></packet>",
     "<data><data a=\"1\">x</data ></data>"},
    {"<packet><data></data ><target>evil</target><data a=\"1\"></data><target>t</target></packet>",
     "<data></data >"},
    // comments, CDATA, document types and processing instructions: whole parse
    {"<packet><!-- <data> --><data>1</data></packet>", nullptr},
    {"<packet><data><![CDATA[</data><target>x</target>]]></data></packet>", nullptr},
    {"<!DOCTYPE packet [<!ENTITY e \"<data>\">]><packet><data>&e;</data></packet>", nullptr},
    {"<packet><?pi <data>?><data>1</data></packet>", nullptr},
    {"<?xml version=\"1.0\"?><?other?><packet><data>1</data></packet>", nullptr},
    {"<?xml version=\"1.0\"", nullptr},
    // an encoding in which '<' bytes may belong to other characters
    {"<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><packet><data>1</data></packet>", nullptr},
    {"<?xml version=\"1.0\" encoding='iso-8859-1'?><packet><data>1</data></packet>",
     "<data>1</data>"},
    // the section must be a child of the root element
    {"<packet><origin><data>1</data></origin></packet>", nullptr},
    {"<data>1</data><packet/>", nullptr},
    {"<packet><data>1</packet>", nullptr},
    {"<packet><data><x a=\"1></data></packet>", nullptr},
    {"<packet><data/></packet>", nullptr},
    {"<packet><data a=\"1\"></data></packet>", nullptr},
};

TEST(XMLDataSection, CasesFromTheShortcutRule)
{
    for (const SectionCase& c : kCases) {
        std::string text = c.text;
        XMLDataSection section{0, 0};
        bool found = findDataSection(text.data(), text.size(), &section);
        if (!c.cut) {
            EXPECT_FALSE(found) << text;
            continue;
        }
        ASSERT_TRUE(found) << text;
        EXPECT_EQ(c.cut, text.substr(section.begin, section.end - section.begin)) << text;
    }
}

TEST(XMLDataSection, NeverReadsPastTheGivenLength)
{
    // Exact-size heap copies let the address sanitizer catch any overread.
    const std::string texts[] = {"<packet><data>", "<packet><data><x a=\"", "<?xml",
                                 "<packet><data></data", "<packet><data><"};
    for (const std::string& text : texts) {
        for (size_t n = 0; n <= text.size(); ++n) {
            std::unique_ptr<char[]> bytes(new char[n ? n : 1]);
            memcpy(bytes.get(), text.data(), n);
            XMLDataSection section;
            EXPECT_FALSE(findDataSection(bytes.get(), n, &section)) << text.substr(0, n);
        }
    }
}

} // namespace
