-- The tables of a browser profile's places.sqlite that the bookmark merge reads and writes, as the browser makes
-- them, with the six roots.
CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, rev_host LONGVARCHAR,
                         visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL,
                         typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 NOT NULL,
                         last_visit_date INTEGER, guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL,
                         url_hash INTEGER DEFAULT 0 NOT NULL, description TEXT, preview_image_url TEXT,
                         origin_id INTEGER);
CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT NULL, parent INTEGER,
                            position INTEGER, title LONGVARCHAR, keyword_id INTEGER, folder_type TEXT,
                            dateAdded INTEGER, lastModified INTEGER, guid TEXT,
                            syncStatus INTEGER NOT NULL DEFAULT 0, syncChangeCounter INTEGER NOT NULL DEFAULT 1);
CREATE INDEX moz_places_url_hashindex ON moz_places (url_hash);
CREATE UNIQUE INDEX moz_places_guid_uniqueindex ON moz_places (guid);
CREATE INDEX moz_places_frecencyindex ON moz_places (frecency);
CREATE INDEX moz_bookmarks_itemindex ON moz_bookmarks (fk, type);
CREATE INDEX moz_bookmarks_parentindex ON moz_bookmarks (parent, position);
CREATE UNIQUE INDEX moz_bookmarks_guid_uniqueindex ON moz_bookmarks (guid);
INSERT INTO moz_bookmarks (id, type, fk, parent, position, title, dateAdded, lastModified, guid) VALUES
    (1, 2, NULL, 0, 0, '', 1700000000000000, 1700000000000000, 'root________'),
    (2, 2, NULL, 1, 0, 'menu', 1700000000000000, 1700000000000000, 'menu________'),
    (3, 2, NULL, 1, 1, 'toolbar', 1700000000000000, 1700000000000000, 'toolbar_____'),
    (4, 2, NULL, 1, 2, 'tags', 1700000000000000, 1700000000000000, 'tags________'),
    (5, 2, NULL, 1, 3, 'unfiled', 1700000000000000, 1700000000000000, 'unfiled_____'),
    (6, 2, NULL, 1, 4, 'mobile', 1700000000000000, 1700000000000000, 'mobile______');
