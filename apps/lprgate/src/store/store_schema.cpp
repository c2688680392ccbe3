// lprgate: the store's schema, one step per version. Add steps at the end.
#include "store/store.h"

#include "mqtt/mqtt_outbox.h"

const StoreMigration storeMigrations[] = {
    {1,
     "CREATE TABLE passes ("
     // AUTOINCREMENT: a pass id is never given twice, also after retention
     // emptied the table (consumers of the bridge deduplicate by it).
     " id INTEGER PRIMARY KEY AUTOINCREMENT,"
     " time_ms INTEGER NOT NULL,"
     " camera TEXT NOT NULL,"
     " plate TEXT NOT NULL,"
     " plate_gbk BLOB NOT NULL,"
     " colour INTEGER NOT NULL,"
     " confidence INTEGER NOT NULL,"
     " rect_left INTEGER NOT NULL, rect_top INTEGER NOT NULL,"
     " rect_right INTEGER NOT NULL, rect_bottom INTEGER NOT NULL,"
     " head_text TEXT NOT NULL,"
     " head_code INTEGER NOT NULL,"
     " picture_path BLOB NOT NULL,"  // the library's bytes, as the file system names it
     " picture_size INTEGER NOT NULL);"
     // Searches go newest first by (time, id): each index ends in the time
     // (and, as every index, the id).
     "CREATE INDEX passes_plate_time ON passes(plate, time_ms);"
     "CREATE INDEX passes_camera_time ON passes(camera, time_ms);"
     "CREATE INDEX passes_time ON passes(time_ms);"
     "CREATE TABLE online_changes ("
     " id INTEGER PRIMARY KEY,"
     " time_ms INTEGER NOT NULL,"
     " camera TEXT NOT NULL,"
     " online INTEGER NOT NULL);"
     "CREATE INDEX online_changes_time ON online_changes(time_ms);"
     "CREATE TABLE commands ("
     " id INTEGER PRIMARY KEY,"
     " time_ms INTEGER NOT NULL,"
     " source TEXT NOT NULL,"
     " camera TEXT NOT NULL,"
     " action TEXT NOT NULL,"
     " detail TEXT NOT NULL,"
     " code INTEGER NOT NULL,"
     " meaning TEXT NOT NULL);"
     "CREATE INDEX commands_time ON commands(time_ms);"},
    {2, kMqttOutboxMigration},
    // receipt: a pass that waited in the spool is stored once, also when
    // the gate stopped between storing it and clearing the spool. reason:
    // why a camera left (DURIRERA_LEFT_*), with the library's text.
    {3,
     "ALTER TABLE passes ADD COLUMN receipt INTEGER;"
     "CREATE UNIQUE INDEX passes_receipt ON passes(receipt) WHERE receipt IS NOT NULL;"
     "ALTER TABLE online_changes ADD COLUMN reason INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE online_changes ADD COLUMN reason_text TEXT NOT NULL DEFAULT ''"},
};
const int storeMigrationCount = static_cast<int>(sizeof storeMigrations / sizeof storeMigrations[0]);
