// lprgate: the store's schema, one step per version. Add steps at the end.
#include "store/store.h"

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
    {2,
     // The MQTT bridge's outbox (mqtt_outbox.h) and its state.
     // AUTOINCREMENT: a sequence number is never given twice, also after the
     // outbox has been emptied, so "after seq" always finds the new ones.
     "CREATE TABLE mqtt_outbox ("
     " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
     " pass_id INTEGER NOT NULL,"
     " topic TEXT NOT NULL,"
     " payload BLOB NOT NULL,"
     " queued_ms INTEGER NOT NULL);"
     "CREATE TABLE mqtt_state (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"},
    {3,
     // Any part of a plate: a trigram index over the plate texts (kept by
     // the triggers), so a search for the digits needs no scan.
     "CREATE VIRTUAL TABLE passes_plate USING fts5(plate, content='passes', content_rowid='id',"
     " tokenize='trigram');"
     "INSERT INTO passes_plate(passes_plate) VALUES('rebuild');"
     "CREATE TRIGGER passes_plate_insert AFTER INSERT ON passes BEGIN"
     " INSERT INTO passes_plate(rowid, plate) VALUES (new.id, new.plate); END;"
     "CREATE TRIGGER passes_plate_delete AFTER DELETE ON passes BEGIN"
     " INSERT INTO passes_plate(passes_plate, rowid, plate) VALUES ('delete', old.id, old.plate); END;"
     "CREATE TRIGGER passes_plate_update AFTER UPDATE OF plate ON passes BEGIN"
     " INSERT INTO passes_plate(passes_plate, rowid, plate) VALUES ('delete', old.id, old.plate);"
     " INSERT INTO passes_plate(rowid, plate) VALUES (new.id, new.plate); END;"
     // Every plate text with its number of passes: a text of one or two
     // characters (too short for the trigram index) is looked for among
     // these, far fewer than the passes.
     "CREATE TABLE plate_texts (plate TEXT PRIMARY KEY, passes INTEGER NOT NULL) WITHOUT ROWID;"
     "INSERT INTO plate_texts SELECT plate, count(*) FROM passes GROUP BY plate;"
     "CREATE TRIGGER plate_texts_insert AFTER INSERT ON passes BEGIN"
     " INSERT INTO plate_texts (plate, passes) VALUES (new.plate, 1)"
     " ON CONFLICT(plate) DO UPDATE SET passes = passes + 1; END;"
     "CREATE TRIGGER plate_texts_delete AFTER DELETE ON passes BEGIN"
     " UPDATE plate_texts SET passes = passes - 1 WHERE plate = old.plate;"
     " DELETE FROM plate_texts WHERE plate = old.plate AND passes <= 0; END;"
     // The operator's names for the cameras (lanes).
     "CREATE TABLE lane_names (camera TEXT PRIMARY KEY, name TEXT NOT NULL);"},
    // receipt: a pass that waited in the spool is stored once, also when
    // the gate stopped between storing it and clearing the spool. reason:
    // why a camera left (DURIRERA_LEFT_*), with the library's text.
    {4,
     "ALTER TABLE passes ADD COLUMN receipt INTEGER;"
     "CREATE UNIQUE INDEX passes_receipt ON passes(receipt) WHERE receipt IS NOT NULL;"
     "ALTER TABLE online_changes ADD COLUMN reason INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE online_changes ADD COLUMN reason_text TEXT NOT NULL DEFAULT ''"},
};
const int storeMigrationCount = static_cast<int>(sizeof storeMigrations / sizeof storeMigrations[0]);
