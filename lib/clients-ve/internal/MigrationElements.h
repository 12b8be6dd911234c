// Dictionary numbers of the elements of the migration commands of "hwm".
#pragma once

enum KRAMigrationElementID {
    KRA_MIG_TYPE = 1007,
    KRA_MIG_REMOVE = 1014,
    KRA_MIG_FORCE = 1152,
    KRA_MIG_PREPARE_MIGRATION = 1236,
    KRA_MIG_MIGRATE = 1237,
    KRA_MIG_SOURCE_HN = 1291,
    KRA_MIG_DEST_HN = 1292,
    KRA_MIG_NOSTART = 1296,
};
