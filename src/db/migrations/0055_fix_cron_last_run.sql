-- last_run holds date-time text everywhere; integer Unix seconds written by
-- earlier versions are converted. NULL and text values stay.
UPDATE cron_jobs SET last_run = datetime(last_run, 'unixepoch') WHERE typeof(last_run) = 'integer';
